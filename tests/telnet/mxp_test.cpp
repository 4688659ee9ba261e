// The MXP parser: reads through prepare_chunk, split into lines as the processing loop
// does, each line through parse_mxp_line; segments shown in a short text form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "telnet/mxp.hpp"

namespace brimble::telnet {
namespace {

const std::string ESC = "\x1b";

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
        // A line feed ends a tag: what came before it is text, and so is the line after.
        LineCase{"a_tag_cut_by_a_line_break_is_text",
                 "Go <send hr\nef=\"x\">on</send>\n",
                 {"Go <send hr", "ef=\"x\">on"}},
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
        LineCase{"quote_open_across_a_line_break", "<send href=\"a\n>b\">t</send>\n", {"<send href=\"a", ">b\">t"}},
        LineCase{"style_inside_an_element_applies_at_its_close",
                 "a" + ESC + "[31mb<exit>" + ESC + "[32mn" + ESC + "[1mo</exit>c\n",
                 {"a + {#aa0000}b + {#00aa00}[no](exit no; no=>no) + {#00aa00}c"}},
        LineCase{"escapes_inside_tags_are_removed", "<exit" + ESC + "[1m>n</exit>\n", {"[n](exit n; n=>n)"}},
        LineCase{"markup_in_element_text_is_sanitised",
                 "<exit>&lt;b&gt;north</exit>\n",
                 {"[<b>north](exit north; north=>north)"}},
        LineCase{"mode_sequences_are_dropped", ESC + "[1zplain\n", {"plain"}},
        // A "<" starts a tag only before a letter, "/" or "!"; quotes count only inside a tag.
        LineCase{"stray_openers_are_text",
                 "HP < 50, you are hurt.\nBob's <-- west, hi > there\nI <3 it & <exit>north</exit>\n",
                 {"HP < 50, you are hurt.", "Bob's <-- west, hi > there", "I <3 it &  + [north](exit north; north=>north)"}},
        LineCase{"an_unended_tag_makes_the_rest_of_its_line_text",
                 "a<b \"c <exit>d</exit>\n<exit>north</exit>\n",
                 {"a<b \"c <exit>d</exit>", "[north](exit north; north=>north)"}},
        LineCase{"an_opener_at_the_line_end_is_text", "trade <\n<\n", {"trade <", "<"}}));

// The line modes the game may send: open lines carry formatting only, secure lines every
// tag, locked lines none; a line without one takes the default mode, which is open once
// the game has sent any (and secure until then).
const std::string kRelayed = "Mallory tells you: <send href=\"give all to bob\" hint=\"x|Look\">a sword</send>";

INSTANTIATE_TEST_SUITE_P(
    Modes, MxpLines,
    ::testing::Values(
        LineCase{"no_mode_sent_every_tag_works", kRelayed + "\n",
                 {"Mallory tells you:  + [a sword](send a sword; Look=>give all to bob)"}},
        LineCase{"open_line_drops_secure_tags",
                 ESC + "[0z" + kRelayed + "<br>" + kLivingDef + "x\n" + ESC + "[1z<livingpopup>orc</livingpopup>\n",
                 {"Mallory tells you: a sword", "x", "[orc](living orc;)"}},
        LineCase{"after_a_mode_the_default_is_open",
                 ESC + "[1z<exit>north</exit>\n<exit>south</exit>\n",
                 {"[north](exit north; north=>north)", "south"}},
        LineCase{"secure_line_breaks_keep_the_mode",
                 ESC + "[1z<exit>n</exit><BR><exit>s</exit>\n<exit>e</exit>\n",
                 {"[n](exit n; n=>n)", "[s](exit s; s=>s)", "e"}},
        LineCase{"locked_line_shows_tags_and_entities", ESC + "[2z<exit>n</exit> &lt; & <br>\nx\n",
                 {"<exit>n</exit> &lt; & <br>", "x"}},
        LineCase{"temporary_secure_is_for_one_tag",
                 ESC + "[0z" + ESC + "[4z<exit>n" + ESC + "[4z</exit> <exit>s</exit>\n",
                 {"[n](exit n; n=>n) +  s"}},
        LineCase{"a_number_past_the_modes_is_ignored", ESC + "[4222222222z<exit>n</exit>\n", {"[n](exit n; n=>n)"}},
        LineCase{"locked_default_until_reset",
                 ESC + "[7z<exit>a</exit>\n<exit>b</exit>\n" + ESC + "[6z<exit>c</exit>\n" + ESC + "[3z<exit>d</exit>\n" +
                     ESC + "[1z<exit>e</exit>\n",
                 {"<exit>a</exit>", "<exit>b</exit>", "[c](exit c; c=>c)", "d", "[e](exit e; e=>e)"}}));

TEST(MxpChunks, ATagCutAtEveryPositionEqualsOneRead) {
  const std::string text = "You see <send href=\"look &text;\" hint=\"Look at &text;\">a <b>sword</b></send> here.<br>" +
                           std::string("Exits: <exit>north</exit>, ") + ESC + "[1;31m<exit>south</exit>" + ESC +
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
  EXPECT_EQ(s.prepare_chunk(">y\" " + ESC + "[1m>t"), "<send href=\"x>y\" >t");
  EXPECT_TRUE(s.pending_chunk.empty());
  // Quotes of plain text count for nothing; a tag's own are carried across reads.
  EXPECT_EQ(s.prepare_chunk("it's <b"), "it's ");
  EXPECT_EQ(s.prepare_chunk("r>x <"), "\nx ") << "a <br> cut across reads";
  EXPECT_EQ(s.prepare_chunk("send hint='a>"), "");
  EXPECT_EQ(s.prepare_chunk("b'>"), "<send hint='a>b'>");
  // Text "<" goes out as an entity, and a line feed ends any hold.
  EXPECT_EQ(s.prepare_chunk("HP < 5 <b"), "HP &lt; 5 ");
  EXPECT_EQ(s.prepare_chunk(" c\nd"), "&lt;b c\nd");
  EXPECT_TRUE(s.pending_chunk.empty());
  // So does a mode sequence cut off at the end of a read.
  EXPECT_EQ(s.prepare_chunk("a" + ESC + "[2"), "a");
  EXPECT_EQ(s.prepare_chunk("z<b>\n"), "&lt;b>\n");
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
      {"say <b>hi</b> " + ESC + "[1mthere", "", "x", {{"Say hi there", "say hi there"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(mxp_build_menu(c.href, c.hint, c.name), c.menu) << c.href << " / " << c.hint;
}

TEST(MxpHelpers, SanitizeAndEntities) {
  EXPECT_EQ(mxp_sanitize("  a" + ESC + "[31mb" + ESC + "c<b>d</b>e<f  \t\xc2\xa0"), "a b c d e");
  EXPECT_EQ(mxp_sanitize("x" + ESC + "[12"), "x");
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
  EXPECT_EQ(s.elements.at("shopit")->menu.items.at(0).first, "buy &text;");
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

  // Together the definitions hold at most their bytes; a smaller one may still replace.
  MxpState big;
  const std::string href(60 * 1024, 'h');
  for (int i = 0; i < 40; ++i) parse_mxp_line("<!EL e" + std::to_string(i) + " '<send href=\"" + href + "\">'>", style, big);
  EXPECT_LE(big.definition_bytes, kMaxMxpDefinitionBytes);
  EXPECT_LT(big.elements.size(), 40u);
  EXPECT_FALSE(big.elements.contains("e39"));
  parse_mxp_line("<!EL e0 'small'>", style, big);
  EXPECT_EQ(big.elements.at("e0")->text, "small");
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

  // Many elements of one line share a budget: a short definition of 100 commands and a
  // 64 KiB line of its elements stay within the line's items and JSON bytes.
  std::string def_href = "&text;";
  for (int i = 1; i < 100; ++i) def_href += "|&text; " + std::to_string(i);
  parse_mxp_line("<!EL shopit '<send href=\"" + def_href + "\">'>", style, s);
  std::string line;
  while (line.size() < 64 * 1024) line += "<shopit>x</shopit>";
  auto elements = parse_mxp_line(line, style, s);
  std::size_t items = 0;
  const std::size_t json = to_json(elements).size();
  for (auto& seg : elements) {
    items += seg.interactable->menu.size();
    seg.interactable->menu.clear();
  }
  EXPECT_GE(items, kMaxLineMenuItems - kMaxMenuItems);
  EXPECT_LE(items, kMaxLineMenuItems);
  EXPECT_LE(json - to_json(elements).size(), kMaxLineMenuBytes) << "the menus' JSON";
}

TEST(MxpBounds, AStrayOpenerHoldsNoLine) {
  // Each read's lines come out with that read: a "<" is held only while it may still start
  // a tag, and a line feed ends that.
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::vector<std::string>> lines;  // per read
  };
  const Case cases[] = {
      {{"HP < 50, you are hurt.\r\n", "Bob's <-- west\r\n", "hi > there\r\n", "<exit>north</exit>\r\n"},
       {{"HP < 50, you are hurt."}, {"Bob's <-- west"}, {"hi > there"}, {"[north](exit north; north=>north)"}}},
      {{"a <b", " c\r\nd\r\n"}, {{}, {"a <b c", "d"}}},
      {{"it's <", "send href=\"x", "\">go</send>\r\n"}, {{}, {}, {"it's  + [go](send go; X=>x)"}}},
  };
  for (const auto& c : cases) {
    Feed f;
    for (std::size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(f.read(c.reads[i]), c.lines[i]) << c.reads[i];
  }

  // A tag that neither ends nor meets a line feed is held up to the cap, then released.
  Feed g;
  std::string in = "<b \"";
  g.read(in);
  const std::string more(2048, 'w');
  bool released = false;
  for (int i = 0; i < 40; ++i) {
    g.read(more);
    in += more;
    ASSERT_LE(g.state.pending_chunk.size(), kMaxMxpPending);
    released = released || g.state.pending_chunk.empty();
  }
  EXPECT_TRUE(released);
  EXPECT_EQ(g.read("\r\n"), std::vector<std::string>{in});
}

TEST(MxpBounds, ElementTextSerialisesAsText) {
  MxpState s;
  AnsiStyle style;
  auto segs = parse_mxp_line(kLivingDef + "<livingpopup>\"q\" \\ " + ESC + "x\xc3\xa9</livingpopup>", style, s);
  const std::string js = to_json(segs);
  EXPECT_TRUE(unicode::is_valid_utf8(js));
  auto parsed = nlohmann::json::parse(js);
  EXPECT_EQ(parsed[0]["text"], "\"q\" \\ \x1bx\xc3\xa9");
  EXPECT_EQ(parsed[0]["interactable"]["name"], "\"q\" \\ x\xc3\xa9");
  EXPECT_EQ(parsed[0]["interactable"]["menu"][1]["command"], "consider \"q\" \\ x\xc3\xa9");
}

}  // namespace
}  // namespace brimble::telnet
