/*
 * Checks how form fields are encoded and posted, using a loopback server that records what
 * arrives. An HTTP answer gives a status and a decoded body even when the status is 404 or 500;
 * errors are for refused addresses and for requests that get no status. The posts are made one
 * after another, so the recorded requests can be checked by index.
 */
#include "lib/form_post.hpp"

#include <gtest/gtest.h>

#include "loopback_http.hpp"

using namespace brimble;
using namespace svc_test;
using namespace std::chrono_literals;

using Fields = std::map<std::string, std::string>;

// Letters, digits and *-._ stay as they are, a space becomes + and other bytes become %XX in
// upper-case hex, so a real + has to be %2B. UTF-8 is encoded byte by byte: é gives %C3%A9. Fields
// is a map, so the pairs come out in key order.
TEST(FormEncoding, Table) {
  struct Case {
    Fields fields;
    std::string want;
  } cases[] = {
      {{{"a", "x y"}, {"b", "p&q=r"}}, "a=x+y&b=p%26q%3Dr"},
      {{{"t", "~"}}, "t=%7E"},
      {{{"kept", "*-._AZaz09"}}, "kept=*-._AZaz09"},
      {{{"u", "\xc3\xa9\xe2\x82\xac"}}, "u=%C3%A9%E2%82%AC"},
      {{{"sym", "+/?#%!'()"}}, "sym=%2B%2F%3F%23%25%21%27%28%29"},
      {{{"my key", "line\r\nbreak"}}, "my+key=line%0D%0Abreak"},
      {{{"", ""}}, "="},
      {{}, ""},
  };
  for (auto& c : cases) EXPECT_EQ(form_urlencode(c.fields), c.want) << c.want;
}

TEST(FormPost, SendsTheFormAndAnswersAnyStatus) {
  LoopbackHttp server([](const HttpRequest& q) {
    if (q.target == "/fail") return reply(500, "server says no", "text/plain");
    // 0xE9 is é in Latin-1, and the charset label gets it converted to UTF-8. The 0xFF in the
    // reply below has no such label and becomes U+FFFD.
    if (q.target == "/latin1") return reply(200, "r\xe9sum\xe9", "text/plain; charset=iso-8859-1");
    return reply(404, "nope \xff", "text/plain");
  });
  auto r = http_post_form(server.base() + "/fail", {{"a", "x y"}, {"b", "p&q=r"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(json::to_compact(*r), R"({"status":500,"body":"server says no"})");

  auto nf = http_post_form(server.base() + "/nf", {});
  ASSERT_TRUE(nf.ok());
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(nf->body, "nope \xef\xbf\xbd");

  auto l = http_post_form(server.base() + "/latin1", {{"v", "\xc3\xa9~"}});
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->body, "r\xc3\xa9sum\xc3\xa9");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "a=x+y&b=p%26q%3Dr");
  EXPECT_EQ(reqs[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "Brimble");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[1].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[2].body, "v=%C3%A9%7E");
}

TEST(FormPost, RefusedAddressesSendNothing) {
  LoopbackHttp server([](const HttpRequest&) { return reply(200, "ok"); });
  std::string host = server.base().substr(7);  // 127.0.0.1:port
  for (std::string url : {"HTTP://" + host + "/", " http://" + host + "/", "ftp://" + host + "/", host + "/",
                          std::string("file:///etc/passwd"), std::string()}) {
    auto r = http_post_form(url, {{"a", "b"}});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "URL must be http(s)://");
  }
  // Counts connections and not requests, so even a connection that sent nothing would show.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(FormPost, StatusThenStalledBodyGivesTheStatusAndAnEmptyBody) {
  LoopbackHttp server([](const HttpRequest& q) {
    if (q.target == "/silent") return never_answer();
    // Sends 7 of the 500 promised bytes and then goes quiet, so the time-out falls within the
    // body. The status is already known, so the call succeeds, and the partial text is dropped
    // instead of being passed off as the body.
    return stall_after_headers(202, 500, "partial");
  });
  auto r = http_post_form(server.base() + "/stall", {{"a", "1"}}, 300ms);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->body, "");

  // The same time-out is an error here, because no status line ever came.
  auto silent = http_post_form(server.base() + "/silent", {}, 300ms);
  EXPECT_FALSE(silent.ok());

  std::string dead;
  {
    // The server ends with this scope and closes its port, which leaves an address that was just
    // valid and now refuses connections.
    LoopbackHttp gone([](const HttpRequest&) { return reply(200, ""); });
    dead = gone.base();
  }
  auto refused = http_post_form(dead + "/", {});
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().empty());
}
