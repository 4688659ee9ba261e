#include "shell/batch_js.hpp"

#include <gtest/gtest.h>

#include <random>

namespace brimble::shell {
namespace {

// The escaping as first written, a character at a time.
std::string reference(std::string_view s) {
  std::string js;
  for (char c : s) {
    if (c == '\n') {
      js += "\\n";
      continue;
    }
    if (c == '\r') {
      js += "\\r";
      continue;
    }
    if (c == '\\' || c == '\'') js += '\\';
    js += c;
  }
  return js;
}

TEST(BatchJs, SingleQuotedBodies) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"it's", "it\\'s"},
      {R"({"t":"a\"b\\c"})", R"({"t":"a\\"b\\\\c"})"},
      {"a\nb\r\n", "a\\nb\\r\\n"},
      {"\\'", "\\\\\\'"},
      {"caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},
  };
  for (const auto& c : cases) {
    std::string js = "[";
    append_single_quoted(js, c.in);
    EXPECT_EQ(js, "[" + c.out) << c.in;
  }
  std::mt19937 rng(3);
  const char alphabet[] = "ab\n\r\\'\"{}\x01\xc3\xa9";
  for (int n = 0; n < 2000; ++n) {
    std::string s;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) s += alphabet[rng() % (sizeof alphabet - 1)];
    std::string js;
    append_single_quoted(js, s);
    ASSERT_EQ(js, reference(s));
  }
}

}  // namespace
}  // namespace brimble::shell
