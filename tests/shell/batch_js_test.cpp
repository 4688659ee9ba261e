#include "shell/batch_js.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "telnet/output_event.hpp"

namespace brimble::shell {
namespace {

TEST(BatchJs, TextThatIsNotUtf8IsMendedNotLost) {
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

StyledSegment seg(std::string text, std::optional<std::string> fg = {}, std::optional<std::string> bg = {},
                  bool bold = false, bool italic = false, bool underline = false) {
  return {std::move(text), std::move(fg), std::move(bg), bold, italic, underline, {}};
}

TEST(BatchJs, LinesAsTheBackendWritesThemTravelShort) {
  struct Case {
    LineEvent line;
    std::string out;
  } cases[] = {
      {{7, {}}, ",0,7"},
      {{1, {seg("")}}, R"(,0,1,"",null,null,0)"},
      {{18446744073709551615u, {seg("a")}}, R"(,0,18446744073709551615,"a",null,null,0)"},
      {{42, {seg("You see ", "#c0c0c0"), seg("a \"goblin\" \\ \x1b!", "#ff5555", "#000080", true),
             seg("caf\xc3\xa9", {}, "#c0c0c0", false, true), seg("]}", {}, {}, false, false, true),
             seg(",", "#000080", {}, true, true, true)}},
       R"(,0,42,"You see ",1,null,0,"a \"goblin\" \\ \u001b!",2,3,1,)"
       "\"caf\xc3\xa9\"" R"(,null,1,2,"]}",null,null,4,",",3,null,7)"},
  };
  for (const auto& c : cases) {
    std::string out = "[\"mud-output\"";
    ShortColours colours;
    EXPECT_TRUE(append_short_line(out, telnet::to_json(c.line), colours)) << telnet::to_json(c.line);
    EXPECT_EQ(out, "[\"mud-output\"" + c.out);
  }

  // One table for the batch; past its size, colours are written out.
  ShortColours colours;
  std::string out;
  std::vector<std::string> bodies;
  for (int i = 0; i < 66; ++i) {
    char c[8];
    std::snprintf(c, sizeof c, "#%06x", i);
    bodies.push_back(telnet::to_json(LineEvent{std::uint64_t(i + 1), {seg("x", c, "#000000")}}));
  }
  for (const auto& b : bodies) ASSERT_TRUE(append_short_line(out, b, colours));
  EXPECT_EQ(colours.list.size(), ShortColours::kMax);
  const std::string head = R"(,0,1,"x",1,1,0,0,2,"x",2,1,0,)";
  const std::string tail = R"(,0,65,"x","#000040",1,0,0,66,"x","#000041",1,0)";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  std::string table;
  colours.put_table(table);
  EXPECT_EQ(table.substr(0, 23), R"([0,"#000000","#000001",)");
  EXPECT_EQ(std::count(table.begin(), table.end(), ','), 64);
}

TEST(BatchJs, AnyOtherPayloadIsLeftWhole) {
  LineEvent link{3, {seg("north")}};
  link.segments[0].interactable = telnet::Interactable{"send", "north", {}};
  const std::string cases[] = {
      telnet::to_json(link),
      telnet::to_json(telnet::GmcpEvent{"char.vitals", R"({"hp":1})"}),
      R"({"type":"line","line_id":1,"segments":[],"extra":1})",
      R"({"type":"line","line_id":-1,"segments":[]})",
      R"({"type":"line","line_id":1,"segments":[{"text":"a","fg":1,"bg":null,"bold":false,"italic":false,"underline":false}]})",
      R"({"type":"line","line_id":1,"segments":[{"text":"a\"})",
      R"({"type":"line","line_id":1,"segments":[{"text":"a\)",
      R"({"type":"line","line_id":1,"segments":[{"text":"a","fg":null,"bg":null,"bold":false,"italic":false,"underline":false}])",
      R"({"type":"line","line_id":1,"segments":[{"text":"a","fg":null,"bg":null,"bold":false,"italic":false,"underline":false}]} )",
      "null",
      "",
  };
  for (const auto& body : cases) {
    std::string out = "[\"mud-output\"";
    ShortColours colours;
    EXPECT_FALSE(append_short_line(out, body, colours)) << body;
    EXPECT_EQ(out, "[\"mud-output\"") << body;
  }
}

}  // namespace
}  // namespace brimble::shell
