#include "shell/batch_js.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brimble::shell
