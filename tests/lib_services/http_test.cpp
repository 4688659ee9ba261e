/*
 * Runs the HTTP client against a loopback server and tries its text decoding on plain byte
 * strings. A request can end in two ways short of success: the result itself fails when no final
 * status was reached, while a reply whose body broke off is still ok and carries body_error. The
 * tests follow that split through redirects, the size cap and time-outs. Handlers run on the
 * server's threads, and the tests read what arrived once the client call has returned.
 */
#include "base/http.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/socket.h>

#include <filesystem>
#include <set>

#include "loopback_http.hpp"

using namespace brimble;
using svc_test::HttpRequest;
using svc_test::LoopbackHttp;
using svc_test::Plan;
using svc_test::reply;
using namespace std::chrono_literals;

namespace {

// The entries of /proc/self/fd are named by descriptor number, hence the stoi; this works on Linux
// only.
std::set<int> open_fds() {
  std::set<int> out;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) out.insert(std::stoi(e.path().filename()));
  return out;
}

// The call fails on files and pipes, which rules them out, and the domain test drops Unix sockets
// such as a wake-up pair.
bool network_socket(int fd) {
  int domain = 0;
  socklen_t len = sizeof domain;
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && (domain == AF_INET || domain == AF_INET6);
}

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one.
http::Client client(http::ClientOptions o = {}) {
  auto c = http::Client::create(std::move(o));
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

}  // namespace

TEST(HttpClient, ErrorStatusIsAnAnswerNotAFailure) {
  LoopbackHttp server([](const HttpRequest&) { return reply(500, "broken", "text/plain"); });
  auto r = client().get(server.base() + "/x");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "broken");
  EXPECT_FALSE(r->body_error);
}

// Only the network sockets: libcurl's internal wake-up socket pair is out of reach (and
// children never get it anyway, as every spawn closes all but 0-2).
TEST(HttpClient, ConnectionsAreCloseOnExec) {
  std::set<int> before;
  std::vector<int> inheritable;
  LoopbackHttp server([&](const HttpRequest&) {
    // The client's connection is open now.
    for (int fd : open_fds())
      if (!before.count(fd) && network_socket(fd) && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
        inheritable.push_back(fd);
    return reply(200, "ok");
  });
  // Taken after the server has opened its listening socket and before the client exists, so the
  // network sockets that are new in the handler are the two ends of the connection. The server
  // accepts its end with SOCK_CLOEXEC, so just the client's end can be reported.
  before = open_fds();
  auto r = client().get(server.base() + "/x");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(inheritable, std::vector<int>{});
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  auto c = client();
  // /etc/passwd exists on a usual Linux system, so a client that spoke file: would succeed here
  // and the test would notice.
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    auto r = c.get(url);
    EXPECT_FALSE(r.ok()) << url;
  }
}

TEST(HttpClient, RedirectsStayOnHttpAndStopAfterTen) {
  // /r/N redirects to /r/N-1; /r/0 answers.
  LoopbackHttp server([](const HttpRequest& q) {
    if (q.target == "/to-file") return svc_test::redirect(302, "file:///etc/passwd");
    // Skips the three characters of "/r/". The /to-file case has to return before this, as stoi
    // would throw on "-file".
    int n = std::stoi(q.target.substr(3));
    if (n == 0) return reply(200, "landed");
    return svc_test::redirect(302, "/r/" + std::to_string(n - 1));
  });
  auto c = client();
  // /r/10 needs exactly ten redirects to reach /r/0 and is allowed. /r/11 needs one more, and then
  // the whole request fails instead of handing back the last 302.
  auto ten = c.get(server.base() + "/r/10");
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "landed");

  auto eleven = c.get(server.base() + "/r/11");
  EXPECT_FALSE(eleven.ok());

  auto file = c.get(server.base() + "/to-file");
  ASSERT_FALSE(file.ok());
  // The server was asked once, so the failure comes from refusing the redirect and not from
  // failing to connect.
  EXPECT_EQ(server.count("/to-file"), 1u);
}

TEST(HttpClient, UserAgentOnlyWhenGiven) {
  LoopbackHttp server([](const HttpRequest&) { return reply(200, "ok"); });
  ASSERT_TRUE(client().get(server.base() + "/none").ok());
  http::ClientOptions o;
  o.user_agent = "Brimble";
  ASSERT_TRUE(client(o).get(server.base() + "/given").ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // No user agent means that the header is absent, not empty: header() gives nullopt.
  EXPECT_FALSE(reqs[0].header("User-Agent"));
  EXPECT_EQ(reqs[1].header("User-Agent").value_or(""), "Brimble");
}

TEST(HttpClient, BodyCapStopsAHostileServer) {
  const std::size_t cap = http::kDefaultBodyCap;
  LoopbackHttp server([&](const HttpRequest& q) {
    // The two bodies lie on either side of the limit: exactly cap bytes must pass, and one byte
    // more must not.
    return reply(200, std::string(q.target == "/over" ? cap + 1 : cap, 'x'), "application/octet-stream");
  });
  // Two 32 MiB bodies: a generous time-out, so a loaded machine does not fail them.
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(120);
  auto c = client(o);
  auto at = c.get(server.base() + "/at");
  ASSERT_TRUE(at.ok()) << at.error();
  EXPECT_FALSE(at->body_error);
  EXPECT_EQ(at->body.size(), cap);

  auto over = c.get(server.base() + "/over");
  ASSERT_TRUE(over.ok()) << over.error();  // the status came; the body did not
  EXPECT_EQ(over->status, 200);
  ASSERT_TRUE(over->body_error);
  // Part of the body may be left here, so a caller has to look at body_error before using it.
  EXPECT_LE(over->body.size(), cap);

  // A cap of the request's own.
  auto small = c.get(server.base() + "/at", 100);
  // This body fitted the default cap above and now breaks off, so the argument replaces the
  // default for this call.
  ASSERT_TRUE(small.ok());
  EXPECT_TRUE(small->body_error);
}

TEST(HttpClient, TimeOutBeforeTheStatusFailsAfterItOnlyTheBody) {
  LoopbackHttp server([](const HttpRequest& q) {
    if (q.target == "/silent") return svc_test::never_answer();
    return svc_test::stall_after_headers(203, 100, "part");
  });
  // Long enough that a loaded machine still gets the stalled reply's headers in time.
  http::ClientOptions o;
  o.timeout = 1000ms;
  auto c = client(o);
  auto silent = c.get(server.base() + "/silent");
  ASSERT_FALSE(silent.ok());
  // Leaves out the first letter so that both "Timed out" and "timed out" match.
  EXPECT_NE(silent.error().find("imed out"), std::string::npos) << silent.error();

  auto stalled = c.get(server.base() + "/stalled");
  // The headers came with 4 of the 100 promised bytes, so the call is ok and the time-out is
  // reported in body_error instead.
  ASSERT_TRUE(stalled.ok()) << stalled.error();
  EXPECT_EQ(stalled->status, 203);
  ASSERT_TRUE(stalled->body_error);
  EXPECT_NE(stalled->body_error->find("imed out"), std::string::npos) << *stalled->body_error;
}

TEST(HttpClient, PostSendsBodyAndContentType) {
  LoopbackHttp server([](const HttpRequest&) { return reply(201, "made"); });
  auto r = client().post(server.base() + "/form", "application/x-www-form-urlencoded", "a=1&b=2");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 201);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "a=1&b=2");
  EXPECT_EQ(reqs[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
}

TEST(HttpClient, ContentTypeOfTheFinalReplyAfterRedirects) {
  LoopbackHttp server([](const HttpRequest& q) {
    // The redirect claims UTF-8 and the final reply Latin-1. If the first type were kept, 0xE9
    // would decode to U+FFFD and not to é.
    if (q.target == "/a") return svc_test::reply(301, "", "text/html; charset=utf-8", {"Location: /b"});
    return reply(200, "caf\xe9", "text/plain; charset=ISO-8859-1");
  });
  auto r = client().get(server.base() + "/a");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content_type, "text/plain; charset=ISO-8859-1");
  EXPECT_EQ(http::decode_text(r->body, r->content_type), "caf\xc3\xa9");
}

TEST(HttpText, CharsetDecoding) {
  // A missing or unknown charset is read as UTF-8, and bad bytes become U+FFFD: "x\xc3" ends in a
  // cut-off sequence and gives one replacement. The UTF-16 row states its length because its text
  // holds zero bytes.
  struct Case {
    std::string body, content_type, want;
  } cases[] = {
      {"caf\xc3\xa9", "", "caf\xc3\xa9"},
      {"caf\xc3\xa9", "text/html", "caf\xc3\xa9"},
      {"a\xff" "b", "text/html; charset=utf-8", "a\xef\xbf\xbd" "b"},
      {"caf\xe9", "text/html; charset=ISO-8859-1", "caf\xc3\xa9"},
      {"caf\xe9", "text/html;charset=\"latin1\"", "caf\xc3\xa9"},
      // Web browsers read Latin-1 labels as windows-1252.
      {"\x80", "text/plain; charset=iso-8859-1", "\xe2\x82\xac"},
      {"\x80", "text/plain; charset=windows-1252", "\xe2\x82\xac"},
      {"\x82\xa0", "text/plain; charset=Shift_JIS", "\xe3\x81\x82"},
      {std::string("A\0B\0", 4), "text/plain; charset=utf-16le", "AB"},
      {"x\xc3", "text/plain; charset=no-such-charset", "x\xef\xbf\xbd"},
      {"ok", "text/plain; format=flowed; charset=us-ascii", "ok"},
  };
  for (auto& c : cases) EXPECT_EQ(http::decode_text(c.body, c.content_type), c.want) << c.content_type;
  // The parameter name matches in any case, spaces and quotes around the value are dropped, the
  // label comes back in lower case and later parameters are ignored.
  EXPECT_EQ(http::charset_of("text/html; Charset = \"UTF-8\" ; x=y"), "utf-8");
  EXPECT_EQ(http::charset_of("text/html"), "");
}
