/*
 * Runs fixed strings through the body and title filters: both turn invalid UTF-8 bytes into
 * U+FFFD, but only the body has its markup escaped.
 */
#include "shell/notify_text.hpp"

#include <gtest/gtest.h>

namespace brimble::shell {
namespace {

TEST(NotificationText, BodyIsPlainTextInValidUtf8) {
  struct Case {
    std::string_view in, body;
  };
  const Case cases[] = {
      {"You are hit!", "You are hit!"},
      {"<b>Bob</b> & <a href=\"http://x\">you</a>", "&lt;b&gt;Bob&lt;/b&gt; &amp; &lt;a href=\"http://x\"&gt;you&lt;/a&gt;"},
      {"&amp; already", "&amp;amp; already"},
      {"caf\xe9 <", "caf\xef\xbf\xbd &lt;"},  // a Latin-1 byte becomes U+FFFD
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_body(c.in), c.body) << c.in;
}

TEST(NotificationText, TitleKeepsItsCharactersButNotBadBytes) {
  EXPECT_EQ(notification_title("<Tell> from Bob"), "<Tell> from Bob");
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  EXPECT_EQ(notification_title("a\xff" "b"), "a\xef\xbf\xbd" "b");
}

}  // namespace
}  // namespace brimble::shell
