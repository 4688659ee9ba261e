// The MXP parser: reads through prepare_chunk, split into lines as the processing loop
// does, each line through parse_mxp_line; segments shown in a short text form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "telnet/mxp.hpp"

namespace brimble::telnet {
namespace {

const std::string E = "\x1b";

// "text" for a plain segment, "[text](kind name; label=>command, ...)" for an element;
// a colour as "{#rrggbb}" in front.
std::string show(const std::vector<StyledSegment>& segs) {
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += " + ";
    if (s.fg) out += "{" + *s.fg + "}";
    if (!s.interactable) {
      out += s.text;
      continue;
    }
    const auto& it = *s.interactable;
    out += "[" + s.text + "](" + it.kind + " " + it.name + ";";
    for (std::size_t i = 0; i < it.menu.size(); ++i)
      out += (i ? ", " : " ") + it.menu[i].label + "=>" + it.menu[i].command;
    out += ")";
  }
  return out;
}

// Reads split into lines as the processing loop splits them.
struct Feed {
  MxpState state;
  AnsiStyle style;
  std::string partial;

  std::vector<std::string> read(std::string_view text) {
    std::vector<std::string> lines;
    for (char c : state.prepare_chunk(text)) {
      if (c == '\r') continue;
      if (c != '\n') {
        partial += c;
      } else if (!partial.empty()) {
        lines.push_back(show(parse_mxp_line(partial, style, state)));
        partial.clear();
      }
    }
    return lines;
  }
};

const std::string kLivingDef =
    R"(<!EL livingpopup '<send href="look &text;|consider &text;" hint="Options|Look at &text;|Consider &text;">'>)";

struct LineCase {
  const char* name;
  std::string input;  // one read
  std::vector<std::string> lines;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class MxpLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(MxpLines, Segments) {
  const LineCase& c = GetParam();
  Feed f;
  EXPECT_EQ(f.read(c.input), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MxpLines,
    ::testing::Values(
        LineCase{"exit", "<exit>north</exit>\n", {"[north](exit north; north=>north)"}},
        LineCase{"talker", "<talker>Bob</talker>\n", {"[Bob](player Bob;)"}},
        LineCase{"send_with_two_commands",
                 "<send href=\"north|look north\">N</send>\n",
                 {"[N](send N; North=>north, Look north=>look north)"}},
        LineCase{"defined_element",
                 kLivingDef + "\n<livingpopup>a goblin</livingpopup>\n",
                 {"", "[a goblin](living a goblin; Look at a goblin=>look a goblin, Consider a goblin=>consider a goblin)"}},
        LineCase{"element_without_definition", "<livingpopup>a goblin</livingpopup>\n", {"[a goblin](living a goblin;)"}},
        LineCase{"send_without_href", "<send>x</send>\n", {"[x](send x;)"}},
        LineCase{"apostrophes_are_kept", "<send href='north'>n</send>\n", {"[n](send n; 'north'=>'north')"}},
        LineCase{"text_around_an_element",
                 "You see <exit>west</exit> here.\n",
                 {"You see  + [west](exit west; west=>west) +  here."}},
        LineCase{"a_tag_cut_by_a_line_break_joins",
                 "Go <send hr\nef=\"x\">on</send>\n",
                 {"Go ", "[on](send on; X=>x)"}},
        LineCase{"br_outside_a_tag_breaks_the_line", "one<BR>two\n", {"one", "two"}},
        LineCase{"br_inside_a_tag_is_a_space", "<send href=\"get<br>all\">t</send>\n", {"[t](send t; Get all=>get all)"}},
        LineCase{"unclosed_send_is_plain", "<send href=\"x\">text\n", {"text"}},
        LineCase{"second_opening_tag_wins",
                 "<send href=\"a\">one<exit>two</exit>\n",
                 {"one + [two](exit two; two=>two)"}},
        LineCase{"unmatched_closing_tag_keeps_the_tag_open",
                 "<exit>one</send>two</exit>\n",
                 {"[onetwo](exit onetwo; onetwo=>onetwo)"}},
        LineCase{"entities", "&lt;b&gt; &amp;lt; &quot;x&quot;\n", {"<b> &lt; \"x\""}},
        LineCase{"support_version_status_are_ignored", "<SUPPORT>a<version>b<status x>c\n", {"abc"}},
        LineCase{"empty_element", "<exit></exit>\n", {"[](exit ; =>)"}},
        LineCase{"formatting_and_comments_vanish", "<b>bold</b><!-- note --><color red>x</color>\n", {"boldx"}},
        LineCase{"line_of_tags_only", "<b></b>\n", {""}},
        LineCase{"case_and_spaces_in_tags",
                 "<SEND HREF=\"x\" HINT=\"Do it\">t</ send >\n",
                 {"[t](send t; X=>x)"}},
        LineCase{"gt_inside_a_quoted_value", "<send href=\"a>b\">t</send>\n", {"[t](send t; A>b=>a>b)"}},
        LineCase{"style_inside_an_element_applies_at_its_close",
                 "a" + E + "[31mb<exit>" + E + "[32mn" + E + "[1mo</exit>c\n",
                 {"a + {#aa0000}b + {#00aa00}[no](exit no; no=>no) + {#00aa00}c"}},
        LineCase{"escapes_inside_tags_are_removed", "<exit" + E + "[1m>n</exit>\n", {"[n](exit n; n=>n)"}},
        LineCase{"markup_in_element_text_is_sanitised",
                 "<exit>&lt;b&gt;north</exit>\n",
                 {"[<b>north](exit north; north=>north)"}},
        LineCase{"mode_sequences_are_dropped", E + "[1zplain\n", {"plain"}}));

TEST(MxpChunks, ATagCutAtEveryPositionEqualsOneRead) {
  const std::string text = "You see <send href=\"look &text;\" hint=\"Look at &text;\">a <b>sword</b></send> here.<br>" +
                           std::string("Exits: <exit>north</exit>, ") + E + "[1;31m<exit>south</exit>" + E +
                           "[0m\r\n<!EL shopit '<send href=\"buy &text;\">'><shopit>bread</shopit>\r\n";
  Feed whole;
  const auto expected = whole.read(text);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[2], "[bread](shopitem bread; Buy=>buy bread)");
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Feed split;
    auto lines = split.read(text.substr(0, cut));
    auto rest = split.read(text.substr(cut));
    lines.insert(lines.end(), rest.begin(), rest.end());
    ASSERT_EQ(lines, expected) << "cut at " << cut;
    EXPECT_TRUE(split.state.pending_chunk.empty());
  }
}

TEST(MxpChunks, WhatPrepareChunkHoldsAndRewrites) {
  MxpState s;
  EXPECT_EQ(s.prepare_chunk("a <send href=\"x"), "a ");
  EXPECT_EQ(s.pending_chunk, "<send href=\"x");
  // Inside the tag: the quote keeps ">" in the value, the escape is removed.
  EXPECT_EQ(s.prepare_chunk(">y\" " + E + "[1m>t"), "<send href=\"x>y\" >t");
  EXPECT_TRUE(s.pending_chunk.empty());
  // A "<" inside quotes of plain text starts no held tag.
  EXPECT_EQ(s.prepare_chunk("it's <b"), "it's <b");
  EXPECT_EQ(s.prepare_chunk("<b"), "");
  EXPECT_EQ(s.prepare_chunk("r>x"), "\nx") << "a <br> cut across reads";
}

struct AttrCase {
  std::string tag, attr;
  std::optional<std::string> value;
};

TEST(MxpAttr, Table) {
  const AttrCase cases[] = {
      {"send href=\"north\"", "href", "north"},
      {"SEND HREF=\"Look\"", "href", "Look"},
      {"send hint=\"href=x\" href=\"y\"", "href", "x\""},  // the first match, inside another value
      {"send href=\"north", "href", std::nullopt},         // unclosed quote
      {"send href='look at'", "href", "'look"},            // apostrophes are no quotes
      {"send href=", "href", ""},
      {"send href=  north east", "href", "north"},
      {"send href=x>y", "href", "x"},
      {"send href =x", "href", std::nullopt},
      {"send", "href", std::nullopt},
      {"send href=\"caf\xc3\xa9\" hint=\"\xc3\x89t\xc3\xa9\"", "hint", "\xc3\x89t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto got = mxp_attr(c.tag, c.attr);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.value) << c.tag;
  }
}

struct MenuCase {
  std::string href, hint, name;
  std::vector<MenuItem> menu;
};

TEST(MxpBuildMenu, Table) {
  const MenuCase cases[] = {
      // One hint more than commands: the first describes the element.
      {"look &text;|kill &text;", "Menu|Look at it|Kill &text;", "orc",
       {{"Look at it", "look orc"}, {"Kill orc", "kill orc"}}},
      // As many hints as commands: labels come from the commands.
      {"look &text;|kill &text;", "Look|Kill", "orc", {{"Look", "look orc"}, {"Kill", "kill orc"}}},
      // A blank hint falls back to the command.
      {"look|kill", "X|  |Kill him", "orc", {{"Look", "look"}, {"Kill him", "kill"}}},
      {"get &ob;", "", "rusty   sword", {{"Get", "get rusty sword"}}},
      {"\xc3\x9f" "tep", "", "x", {{"SStep", "\xc3\x9f" "tep"}}},
      {"\xc3\xa9" "cho", "", "x", {{"\xc3\x89" "cho", "\xc3\xa9" "cho"}}},
      {"", "Nothing", "x", {}},
      {"look||  |kill", "", "x", {{"Look", "look"}, {"Kill", "kill"}}},
      {"&text;", "", "bob", {{"bob", "bob"}}},  // nothing left for a label: the command
      {"say <b>hi</b> " + E + "[1mthere", "", "x", {{"Say hi there", "say hi there"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(mxp_build_menu(c.href, c.hint, c.name), c.menu) << c.href << " / " << c.hint;
}

TEST(MxpHelpers, SanitizeAndEntities) {
  EXPECT_EQ(mxp_sanitize("  a" + E + "[31mb" + E + "c<b>d</b>e<f  \t\xc2\xa0"), "a b c d e");
  EXPECT_EQ(mxp_sanitize("x" + E + "[12"), "x");
  EXPECT_EQ(mxp_decode_entities("&amp;lt; &lt;&gt;&quot;&amp; &nbsp; &LT;"), "&lt; <>\"& &nbsp; &LT;");
}

TEST(MxpDefinitions, WhatIsStored) {
  MxpState s;
  AnsiStyle style;
  for (std::string tag : {"<!ELEMENT Shopit '<send href=\"buy &text;\">' FLAG>", "<!el shopcat 'x'>",
                          "<!EL>", "<!EL empty ''>", "<!EL noquotes <send>>", "<!EL one x>", "<!elx odd 'y'>"})
    parse_mxp_line(tag, style, s);
  ASSERT_EQ(s.elements.size(), 3u);
  EXPECT_EQ(s.elements.at("shopit")->text, "<send href=\"buy &text;\">");
  EXPECT_EQ(s.elements.at("shopit")->href, "buy &text;");
  EXPECT_EQ(s.elements.at("shopcat")->text, "x");
  EXPECT_EQ(s.elements.at("odd")->text, "y");

  // An element takes the definition stored when it opens.
  auto segs = parse_mxp_line("<shopit>bread<!EL shopit '<send href=\"eat &text;\">'></shopit><shopit>jam</shopit>",
                             style, s);
  EXPECT_EQ(show(segs), "[bread](shopitem bread; Buy=>buy bread) + [jam](shopitem jam; Eat=>eat jam)");
}

// The bounds: nothing the game sends grows the state or a line without limit.

TEST(MxpBounds, DefinitionsStopAtTheCapButReplacingGoesOn) {
  MxpState s;
  AnsiStyle style;
  std::string burst;
  for (int i = 0; i < 100000; ++i) burst += "<!EL e" + std::to_string(i) + " 'v'>";
  parse_mxp_line(burst, style, s);
  EXPECT_EQ(s.elements.size(), kMaxMxpElements);
  const std::string known = s.elements.begin()->first;
  parse_mxp_line("<!EL " + known + " 'new'><!EL shopit 'x'>", style, s);
  EXPECT_EQ(s.elements.at(known)->text, "new");
  EXPECT_FALSE(s.elements.contains("shopit"));
  EXPECT_EQ(s.elements.size(), kMaxMxpElements);
}

std::size_t text_of(const std::vector<MenuItem>& menu) {
  std::size_t n = 0;
  for (const auto& m : menu) n += m.label.size() + m.command.size();
  return n;
}

TEST(MxpBounds, MenusStayWithinTheirCaps) {
  const std::string name(1000, 'n');
  // A 64 KiB line whose href repeats "&text;".
  std::string href;
  while (href.size() < 64 * 1024) href += "&text;|";
  MxpState s;
  AnsiStyle style;
  auto segs = parse_mxp_line("<send href=\"" + href + "\">" + name + "</send>", style, s);
  ASSERT_EQ(segs.size(), 1u);
  const auto& menu = segs[0].interactable->menu;
  EXPECT_FALSE(menu.empty());
  EXPECT_LE(menu.size(), kMaxMenuItems);
  EXPECT_LE(text_of(menu), kMaxMenuText);

  // One piece that alone would pass the cap yields nothing; short names fill 100 items.
  std::string one_piece;
  while (one_piece.size() < 60 * 1024) one_piece += "&text;";
  EXPECT_TRUE(mxp_build_menu(one_piece, "", name).empty());
  EXPECT_EQ(mxp_build_menu(href, "", "x").size(), kMaxMenuItems);

  // Many elements of one line share a budget.
  std::string def_href;
  while (def_href.size() < 30 * 1024) def_href += "go &text;|";
  parse_mxp_line("<!EL livingpopup '<send href=\"" + def_href + "\">'>", style, s);
  std::string line;
  while (line.size() < 64 * 1024) line += "<livingpopup>x</livingpopup>";
  std::size_t total = 0;
  for (const auto& seg : parse_mxp_line(line, style, s))
    if (seg.interactable) total += text_of(seg.interactable->menu);
  EXPECT_GT(total, 0u);
  EXPECT_LE(total, kMaxLineMenuText);
}

constexpr const char* kTale = " of the long tale, told in plain words only, over and over again here";

TEST(MxpBounds, AStrayOpenerIsReleasedAsPlainLines) {
  // Unterminated at the end of a read: held until the cap, then released with its lines.
  Feed f;
  std::vector<std::string> lines = f.read("HP < 50\r\n");
  std::string expected = "HP < 50";
  for (int i = 0; i < 25000; ++i) {  // about 2 MB
    std::string l = "line " + std::to_string(i) + kTale;
    if (i < 3) expected += "|" + l;
    auto got = f.read(l + "\r\n");
    lines.insert(lines.end(), got.begin(), got.end());
    ASSERT_LE(f.state.pending_chunk.size(), kMaxMxpPending);
    ASSERT_LE(f.state.pending_line.size(), kMaxMxpPending);
  }
  ASSERT_GT(lines.size(), 24000u) << "released, not held";
  EXPECT_EQ(lines[0] + "|" + lines[1] + "|" + lines[2] + "|" + lines[3], expected);
  EXPECT_EQ(lines.back(), "line 24999" + std::string(kTale));

  // Unterminated inside a line (quotes hide it from the read's scan): lines join while
  // held, and the joined text comes out as plain text at the cap, nothing lost.
  // Later lines are their own again.
  Feed g;
  std::size_t in = 0, out = 0, released = 0;
  auto count = [&](const std::vector<std::string>& got) {
    for (const auto& l : got) {
      out += l.size();
      if (l.size() > kMaxMxpPending / 2) ++released;
    }
  };
  const std::string first = "Bob's HP < 50";
  count(g.read(first + "\n"));
  in += first.size();
  for (int i = 0; i < 25000; ++i) {
    std::string l = "line " + std::to_string(i) + kTale;
    in += l.size();
    count(g.read(l + "\n"));
    ASSERT_LE(g.state.pending_line.size(), kMaxMxpPending);
  }
  in -= g.state.pending_line.size();
  EXPECT_EQ(out, in);
  EXPECT_EQ(released, 1u);
  EXPECT_TRUE(g.state.pending_line.empty()) << "the lines after it are plain again";
}

TEST(MxpBounds, ElementTextSerialisesAsText) {
  MxpState s;
  AnsiStyle style;
  auto segs = parse_mxp_line(kLivingDef + "<livingpopup>\"q\" \\ " + E + "x\xc3\xa9</livingpopup>", style, s);
  const std::string js = to_json(segs);
  EXPECT_TRUE(unicode::is_valid_utf8(js));
  auto parsed = nlohmann::json::parse(js);
  EXPECT_EQ(parsed[0]["text"], "\"q\" \\ \x1bx\xc3\xa9");
  EXPECT_EQ(parsed[0]["interactable"]["name"], "\"q\" \\ x\xc3\xa9");
  EXPECT_EQ(parsed[0]["interactable"]["menu"][1]["command"], "consider \"q\" \\ x\xc3\xa9");
}

}  // namespace
}  // namespace brimble::telnet
