/*
 * Checks how events for the page are packed into one JSON array. Plain lines are cut down to a run
 * of bare values, their colours go into a table shared by the batch, and any other payload travels
 * whole. A line can enter as JSON text or already split into parts, and both routes must give the
 * same bytes. finish() closes the array and puts the table in front, so it comes after the last
 * event has been added.
 */
#include "shell/batch_js.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "telnet/output_event.hpp"

namespace brimble::shell {
namespace {

TEST(BatchJs, TextThatIsNotUtf8IsMendedNotLost) {
  // Each byte that cannot be decoded is replaced by one such mark, so "\xe2\x80" cut short gives
  // two. A raw NUL byte is replaced as well, although it is valid UTF-8; the last case needs its
  // explicit length of 7 because a C string would end there.
  const std::string bad = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {R"([["mud-output",{"t":"caf\u00e9"}]])", R"([["mud-output",{"t":"caf\u00e9"}]])"},
      {"[\"caf\xc3\xa9 \xe2\x80\xa8\"]", "[\"caf\xc3\xa9 \xe2\x80\xa8\"]"},
      {"[\"a\xff" "b\"]", "[\"a" + bad + "b\"]"},
      {"[\"caf\xe9\"]", "[\"caf" + bad + "\"]"},      // a Latin-1 byte
      {"[\"x\xe2\x80\"]", "[\"x" + bad + bad + "\"]"},  // a sequence cut short: one for each byte
      {std::string("[\"a\0b\"]", 7), "[\"a" + bad + "b\"]"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    make_valid_utf8(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

using telnet::LineEvent;
using telnet::StyledSegment;

// The trailing empty member is the link. Tests that need one set `interactable` afterwards.
StyledSegment seg(std::string text, std::optional<std::string> fg = {}, std::optional<std::string> bg = {},
                  bool bold = false, bool italic = false, bool underline = false) {
  return {std::move(text), std::move(fg), std::move(bg), bold, italic, underline, {}};
}

TEST(BatchJs, LinesAsTheBackendWritesThemTravelShort) {
  // A short line is its id, the joined text and the number of segments, then four values for each
  // segment: length, foreground, background and style. Colours are places in the table, counted
  // from 1, or null. Style adds 1 for bold, 2 for italic and 4 for underline. In the long case
  // "15,2,3,1" is the goblin segment: 15 units, second and third colour, bold; the last segment
  // ends in 7 because it has all three styles.
  struct Case {
    LineEvent line;
    std::string out;
  } cases[] = {
      {{7, {}}, R"(,7,"",0)"},
      {{1, {seg("")}}, R"(,1,"",1,0,null,null,0)"},
      {{18446744073709551615u, {seg("a")}}, R"(,18446744073709551615,"a",1,1,null,null,0)"},
      // Lengths in UTF-16 units: an escape is one, a character past U+FFFF two.
      {{42, {seg("You see ", "#c0c0c0"), seg("a \"goblin\" \\ \x1b!", "#ff5555", "#000080", true),
             seg("caf\xc3\xa9 \xf0\x9f\x98\x80", {}, "#c0c0c0", false, true), seg("]}", {}, {}, false, false, true),
             seg(",", "#000080", {}, true, true, true)}},
       R"(,42,"You see a \"goblin\" \\ \u001b!)"
       "caf\xc3\xa9 \xf0\x9f\x98\x80"
       R"(]},",5,8,1,null,0,15,2,3,1,7,null,1,2,2,null,null,4,1,3,null,7)"},
  };
  for (const auto& c : cases) {
    // Starts with text already in place, to show that the function appends. The new table in each
    // round makes colour places begin at 1 again.
    std::string out = "x";
    ShortColours colours;
    EXPECT_TRUE(append_short_line(out, telnet::to_json(c.line), colours)) << telnet::to_json(c.line);
    EXPECT_EQ(out, "x" + c.out);
  }

  struct Length {
    std::string token;
    long units;
  } lengths[] = {
      {R"("")", 0},          {R"("abc")", 3},  {R"("\u00e9\n\"")", 3}, {R"("\ud83d\ude00")", 2},
      {"\"caf\xc3\xa9\"", 4}, {"\"\xe2\x80\xa8\"", 1}, {"\"\xf0\x9f\x98\x80!\"", 3},
      {"\"a\xff\"", -1},      {"\"\xe2\x80\"", -1},     {"\"\xc3\xa9\xa9\"", -1},
  };
  for (const auto& l : lengths) EXPECT_EQ(short_line_detail::utf16_length(l.token), l.units) << l.token;

  // One table for the batch; past its size, colours are written out.
  ShortColours colours;
  std::string out;
  // All bodies are built before the first append and kept to the end, because the table refers to
  // text inside them and does not own it.
  std::vector<std::string> bodies;
  // 66 lines bring 66 different colours, two more than the table takes. Colour number i gets place
  // i + 1, since the background #000000 is the same as the first foreground.
  for (int i = 0; i < 66; ++i) {
    char c[8];
    std::snprintf(c, sizeof c, "#%06x", i);
    bodies.push_back(telnet::to_json(LineEvent{std::uint64_t(i + 1), {seg("x", c, "#000000")}}));
  }
  for (const auto& b : bodies) ASSERT_TRUE(append_short_line(out, b, colours));
  // The table stops at 64 entries. #00003f, number 63, takes the last place, and #000040 and
  // #000041 are written out in the tail below.
  EXPECT_EQ(colours.list.size(), ShortColours::kMax);
  // Looking up a known colour gives its place and adds nothing: 0x2a is 42, hence place 43.
  for (auto [colour, place] : {std::pair{"#00002a", "43"}, {"#000000", "1"}, {"#00003f", "64"}}) {
    std::string again;
    colours.put(again, std::string_view(colour));
    EXPECT_EQ(again, place) << colour;
  }
  const std::string head = R"(,1,"x",1,1,1,1,0,2,"x",1,1,2,1,0,)";
  const std::string tail = R"(,65,"x",1,1,"#000040",1,0,66,"x",1,1,"#000041",1,0)";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  std::string table;
  colours.put_table(table);
  // The leading 0 fills index 0, so a colour's place is also its index in the array. With 64
  // colours behind it there are 64 commas.
  EXPECT_EQ(table.substr(0, 23), R"([0,"#000000","#000001",)");
  EXPECT_EQ(std::count(table.begin(), table.end(), ','), 64);
}

// A line in parts goes into the batch as its payload would have: the same runs, short
// forms, colour table and fallbacks, byte for byte.
TEST(BatchJs, ALineInPartsTravelsAsItsPayloadWould) {
  // A line with a link cannot be split into parts, so this one takes the fallback to its whole
  // payload in both batches.
  LineEvent link{9, {seg("north")}};
  link.segments[0].interactable = telnet::Interactable{"send", "north", {}};
  std::vector<LineEvent> lines = {
      {1, {seg("You see ", "#c0c0c0"), seg("a \"goblin\" \\ \x1b\t!", "#ff5555", "#000080", true)}},
      {2, {}},
      {3, {seg("")}},
      {4, {seg("caf\xc3\xa9 \xf0\x9f\x98\x80", {}, "#c0c0c0", false, true), seg("]}", {}, {}, false, false, true)}},
      {5, {seg(std::string("nul\0 and \xc3\xa9", 11))}},
      {6, {seg("a\xff", "#aa0000")}},           // not UTF-8: whole, mended later
      {7, {seg("ok"), seg("\xe2\x80", "#aa0000")}},  // a sequence cut short
      {8, {seg("\xed\xa0\x80")}},                // a surrogate
      link,
      {10, {seg("after", "#aa0000", {}, true, true, true)}},
      {18446744073709551615u, {seg("last")}},
  };
  // Past the table's size colours are written out.
  for (int i = 0; i < 70; ++i) {
    // Six hex digits, the hash and the closing NUL fill these 8 bytes exactly; `i` stays far below
    // the point where more digits would be needed.
    char c[8];
    std::snprintf(c, sizeof c, "#%06x", i);
    lines.push_back({std::uint64_t(100 + i), {seg("x", c, "#000000")}});
  }
  // `parsed` is given the JSON text of each line, `read` its parts where there are any. Apart from
  // that both get the same events in the same order, so any difference lies in the two routes.
  BatchEntries parsed, read;
  // The table holds views into these, as into a drain's run.
  std::vector<std::string> bodies;
  std::vector<std::optional<telnet::LineParts>> parts;
  for (const auto& l : lines) {
    bodies.push_back(telnet::to_json(l));
    parts.push_back(telnet::parts_of(l));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    parsed.add("mud-output", R"("mud-output")", bodies[i]);
    if (parts[i])
      read.add_line(R"("mud-output")", *parts[i]);
    else
      read.add("mud-output", R"("mud-output")", bodies[i]);
    // A run ends after every fifth line, so runs start and stop at the same places in both batches
    // and colour places must carry over from one run to the next.
    if (i % 5 == 4) {  // other events between them end a run
      parsed.add("mud-status", R"("mud-status")", R"("connected")");
      read.add("mud-status", R"("mud-status")", R"("connected")");
    }
  }
  const std::string batch = read.finish();
  EXPECT_EQ(batch, parsed.finish());
  EXPECT_NE(batch.find(telnet::to_json(lines[5])), std::string::npos) << "not UTF-8: sent whole";
  EXPECT_NE(batch.find(telnet::to_json(link)), std::string::npos);
  EXPECT_NE(batch.find(R"(,4,"caf)" "\xc3\xa9 \xf0\x9f\x98\x80" R"(]}",2,7,null,1,2,2,null,null,4,5,"nul\u0000 and )" "\xc3\xa9"
                       R"(",1,10,null,null,0],)"),
            std::string::npos);
  // The last line is number 100 + 69, and 69 is 0x45. By then the table is full, so its foreground
  // is written out, while the background #000000 is found at place 5, behind the four colours of
  // the earlier lines.
  EXPECT_NE(batch.find(R"(,169,"x",1,1,"#000045",5,0]])"), std::string::npos);

}

// A line in parts is the line again, and only lines with no link and plain short colours
// go into parts.
TEST(BatchJs, ALineInPartsIsTheLineAgain) {
  // Splitting does not check the text: the "\xff" segment is kept as it is, and the batch decides
  // later to send that line whole. The 14-character colour is the longest accepted here.
  const LineEvent kept[] = {
      {1, {}},
      {2, {seg("")}},
      {3, {seg("You see ", "#c0c0c0"), seg("a \"goblin\"\n", "#ff5555", "#000080", true), seg("", {}, {}, false, true)}},
      {4, {seg("caf\xc3\xa9", "abcdefghijklmn", {}, false, false, true), seg("\xff")}},
  };
  for (const auto& l : kept) {
    auto parts = telnet::parts_of(l);
    ASSERT_TRUE(parts) << telnet::to_json(l);
    EXPECT_EQ(telnet::line_of(*parts), l) << telnet::to_json(l);
    // The size worked out from the parts must equal the size worked out from the line, so either
    // form can be used for counting.
    EXPECT_EQ(telnet::payload_size(*parts), telnet::payload_size(l));
  }
  LineEvent link{5, {seg("north")}};
  link.segments[0].interactable = telnet::Interactable{"send", "north", {}};
  EXPECT_FALSE(telnet::parts_of(link));
  // A quote, a backslash or a control character would need escaping in JSON, and the last colour
  // has 15 characters, one too many. One such colour in the second segment is enough to refuse the
  // whole line.
  for (const char* colour : {"a\"b", "a\\b", "a\x01", "abcdefghijklmno"})
    EXPECT_FALSE(telnet::parts_of(LineEvent{6, {seg("x"), seg("y", "#aa0000", colour)}})) << colour;
}

// Consecutive short lines share an entry; anything else ends it and travels whole.
TEST(BatchJs, ABatchKeepsEveryEventInOrder) {
  const std::string a = telnet::to_json(LineEvent{1, {seg("a", "#aa0000")}});
  const std::string b = telnet::to_json(LineEvent{2, {seg("b")}});
  const std::string c = telnet::to_json(LineEvent{3, {}});
  LineEvent link{4, {seg("north")}};
  link.segments[0].interactable = telnet::Interactable{"send", "north", {}};
  const std::string gmcp = telnet::to_json(telnet::GmcpEvent{"char.vitals", R"({"hp":1})"});
  BatchEntries batch;
  EXPECT_TRUE(batch.empty());
  batch.add("mud-output", R"("mud-output")", a);
  batch.add("mud-output", R"("mud-output")", b);
  // Same event name but not a line, so it ends the run; the next short line has to open a new
  // entry.
  batch.add("mud-output", R"("mud-output")", gmcp);
  batch.add("mud-output", R"("mud-output")", c);
  batch.add("mud-status", R"("mud-status")", R"("connected")");
  batch.add("local-echo", R"("local-echo")", "");
  batch.add("mud-output", R"("mud-output")", telnet::to_json(link));
  batch.add("mud-output", R"("mud-output")", a);
  EXPECT_EQ(batch.finish(), R"([[0,"#aa0000"],["mud-output",1,1,"a",1,1,1,null,0,2,"b",1,1,null,null,0],)"
                            R"(["mud-output",)" + gmcp + R"(],["mud-output",1,3,"",0],["mud-status","connected"],)"
                            R"(["local-echo",null],["mud-output",)" + telnet::to_json(link) +
                            R"(],["mud-output",1,1,"a",1,1,1,null,0]])");

  // Without any colour there is no table, so the first element is an event straight away.
  BatchEntries plain;
  plain.add("mud-output", R"("mud-output")", b);
  EXPECT_EQ(plain.finish(), R"([["mud-output",1,2,"b",1,1,null,null,0]])");
  EXPECT_EQ(BatchEntries().finish(), "[]");
}

TEST(BatchJs, AnyOtherPayloadIsLeftWhole) {
  LineEvent link{3, {seg("north")}};
  link.segments[0].interactable = telnet::Interactable{"send", "north", {}};
  // Near misses of the line format: an extra member, a negative id, a number as colour, text cut
  // off inside a string or after an escape, a byte that is not UTF-8, an absent closing brace and
  // a trailing space. Only the exact layout that to_json writes is shortened.
  const std::string cases[] = {
      telnet::to_json(link),
      telnet::to_json(telnet::GmcpEvent{"char.vitals", R"({"hp":1})"}),
      R"({"type":"line","line_id":1,"segments":[],"extra":1})",
      R"({"type":"line","line_id":-1,"segments":[]})",
      R"({"type":"line","line_id":1,"segments":[{"text":"a","fg":1,"bg":null,"bold":false,"italic":false,"underline":false}]})",
      R"({"type":"line","line_id":1,"segments":[{"text":"a\"})",
      R"({"type":"line","line_id":1,"segments":[{"text":"a\)",
      "{\"type\":\"line\",\"line_id\":1,\"segments\":[{\"text\":\"a\xff\",\"fg\":null,\"bg\":null,"
      "\"bold\":false,\"italic\":false,\"underline\":false}]}",
      R"({"type":"line","line_id":1,"segments":[{"text":"a","fg":null,"bg":null,"bold":false,"italic":false,"underline":false}])",
      R"({"type":"line","line_id":1,"segments":[{"text":"a","fg":null,"bg":null,"bold":false,"italic":false,"underline":false}]} )",
      "null",
      "",
  };
  for (const auto& body : cases) {
    std::string out = "x";
    ShortColours colours;
    EXPECT_FALSE(append_short_line(out, body, colours)) << body;
    // A refusal must leave no half-written line in the output and no colour in the table, since
    // the caller then sends the payload whole into the same batch.
    EXPECT_EQ(out, "x") << body;
    EXPECT_TRUE(colours.list.empty()) << body;
  }
}

}  // namespace
}  // namespace brimble::shell
