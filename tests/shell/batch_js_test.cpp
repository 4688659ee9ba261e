#include "shell/batch_js.hpp"

#include <gtest/gtest.h>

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
             seg("caf\xc3\xa9", {}, "#00ff00", false, true), seg("]}", {}, {}, false, false, true),
             seg(",", {}, {}, true, true, true)}},
       R"(,0,42,"You see ","#c0c0c0",null,0,"a \"goblin\" \\ \u001b!","#ff5555","#000080",1,)"
       "\"caf\xc3\xa9\"" R"(,null,"#00ff00",2,"]}",null,null,4,",",null,null,7)"},
  };
  for (const auto& c : cases) {
    std::string out = "[\"mud-output\"";
    EXPECT_TRUE(append_short_line(out, telnet::to_json(c.line))) << telnet::to_json(c.line);
    EXPECT_EQ(out, "[\"mud-output\"" + c.out);
  }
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
    EXPECT_FALSE(append_short_line(out, body)) << body;
    EXPECT_EQ(out, "[\"mud-output\"") << body;
  }
}

}  // namespace
}  // namespace brimble::shell
