/*
 * Tests the wiki client from its text helpers up to saving a page with its pictures inside it. The
 * helpers for addresses, titles, image types and search replies run on plain tables; searching,
 * fetching and saving run against a loopback server whose request log shows what was asked for and
 * in what order. Saving builds on the rest: the page is fetched, the address in each matching
 * image tag is resolved and fetched, and the tag is rewritten to hold the bytes, while a tag whose
 * image fails keeps its text. The size and time limits are set through WikiEndpoint.
 */
#include "lib/wiki.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "base/base64.hpp"
#include "loopback_http.hpp"

using namespace brimble;
using namespace svc_test;
using namespace std::chrono_literals;

namespace {

// Compared whole against the header of search, page and image requests, so a change in the client
// has to be repeated here.
const std::string kUA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Brimble/0.9.1";

WikiEndpoint at(const LoopbackHttp& s, std::chrono::milliseconds timeout = 0ms) { return WikiEndpoint{s.base(), timeout}; }

// Builds the expected inlined address. The type to pass is the one guessed from the image's
// address, not the one the server sends.
std::string data_uri(const std::string& mime, const std::string& bytes) {
  return "data:" + mime + ";base64," + base64::encode(bytes);
}

}  // namespace

TEST(WikiText, Urlencod) {
  // Escaping works on bytes: the accented letter is two bytes in UTF-8 and gives %C3%A9, in
  // upper-case hex. A space becomes %20, not a plus sign.
  EXPECT_EQ(urlencod("a b&c/\xc3\xa9~"), "a%20b%26c%2F%C3%A9~");
  EXPECT_EQ(urlencod("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(urlencod("+%*?=#\n"), "%2B%25%2A%3F%3D%23%0A");
  EXPECT_EQ(urlencod(""), "");
}

TEST(WikiText, ResolveTable) {
  const std::string base = "https://wiki.test";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://other.test/p", "https://other.test/p"},
      {"http://other.test/p", "http://other.test/p"},
      {"//cdn.test/a.png", "https://cdn.test/a.png"},
      {"/w/images/a.png", "https://wiki.test/w/images/a.png"},
      {"images/a.png", "https://wiki.test/images/a.png"},
      {"", "https://wiki.test/"},
      {"HTTPS://other.test/p", "https://wiki.test/HTTPS://other.test/p"},
      {"a.png?x=1&amp;y=2", "https://wiki.test/a.png?x=1&amp;y=2"},
  };
  for (auto& c : cases) EXPECT_EQ(resolve_wiki_url(c.in, base), c.want) << c.in;
  // Without a second argument the built-in wiki address is the base.
  EXPECT_EQ(resolve_wiki_url("/x"), std::string(kWikiBaseUrl) + "/x");
}

// The tag is matched in lower case, and a title that is empty or has markup inside is passed over
// for the next one. The wiki's suffix is taken off once, so a doubled suffix leaves one behind.
// Padding, line breaks and entities stay as they are; Untitled stands in when no title matches,
// but not when the suffix was all there was.
TEST(WikiText, TitleTable) {
  struct Case {
    std::string html, want;
  } cases[] = {
      {"<html><title>Foo - Ombrelund MUD Wiki</title>", "Foo"},
      {"<title>Foo - Other Wiki</title>", "Foo - Other Wiki"},
      {"<title> - Ombrelund MUD Wiki</title>", ""},
      {"<TITLE>Foo</TITLE>", "Untitled"},
      {"<title></title>", "Untitled"},
      {"no title at all", "Untitled"},
      {"<title>Two\nlines &amp; more</title>", "Two\nlines &amp; more"},
      {"<title></title><title>Second</title>", "Second"},
      {"<title>a<b>c</title><title>Later</title>", "Later"},
      {"<title>  padded  </title>", "  padded  "},
      {"<title>Foo - Ombrelund MUD Wiki - Ombrelund MUD Wiki</title>", "Foo - Ombrelund MUD Wiki"},
      {"<title>unclosed", "Untitled"},
  };
  for (auto& c : cases) EXPECT_EQ(extract_wiki_title(c.html), c.want) << c.html;
}

// The endings are looked for anywhere in the address, in a set order: a.gif.png and a.png.gif both
// give PNG, and .icon matches as .ico. Letter case does not matter, and an address that matches
// nothing counts as JPEG.
TEST(WikiText, MimeTable) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://w/a.PNG", "image/png"},   {"https://w/a.gif", "image/gif"},
      {"https://w/a.svg", "image/svg+xml"}, {"https://w/a.webp", "image/webp"},
      {"https://w/a.icon", "image/x-icon"}, {"https://w/a.ico", "image/x-icon"},
      {"https://w/a.gif.png", "image/png"}, {"https://w/a.png.gif", "image/png"},
      {"https://w/a.jpeg", "image/jpeg"},  {"https://w/thumb?id=3", "image/jpeg"},
  };
  for (auto& c : cases) EXPECT_EQ(guess_mime(c.url), c.want) << c.url;
}

// Titles and addresses are paired by position. A bad entry drops its own pair without shifting the
// rest, so [7,"B"] with ["u1","u2"] gives B with u2, and surplus titles are ignored. Valid JSON of
// another shape is an empty result, whereas text that is not JSON, or has a tail, is an error.
TEST(WikiSearch, ReplyShapes) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"normal", R"(["q",["A","B"],["",""],["https://w/A","https://w/B"]])", {{"A", "https://w/A"}, {"B", "https://w/B"}}},
      {"three titles, two addresses", R"(["q",["A","B","C"],[],["u1","u2"]])", {{"A", "u1"}, {"B", "u2"}}},
      {"number at position 0", R"(["q",[7,"B"],[],["u1","u2"]])", {{"B", "u2"}}},
      {"null address", R"(["q",["A","B"],[],[null,"u2"]])", {{"B", "u2"}}},
      {"object", R"({"query":"q"})", {}},
      {"three items", R"(["q",["A"],[]])", {}},
      {"item 3 not a list", R"(["q",["A"],[],"u"])", {}},
      {"item 1 not a list", R"(["q","A",[],["u"]])", {}},
      {"extra items ignored", R"(["q",["A"],[],["u"],"more"])", {{"A", "u"}}},
      {"scalar", "42", {}},
  };
  for (auto& c : cases) {
    auto r = parse_search_reply(c.body);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    // Copied into pairs so that the whole list can be compared at once, order included.
    std::vector<std::pair<std::string, std::string>> got;
    for (auto& h : *r) got.emplace_back(h.title, h.url);
    EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_FALSE(parse_search_reply("<html>").ok());
  EXPECT_FALSE(parse_search_reply("[\"q\"] tail").ok());
}

TEST(WikiSearch, AgainstLoopbackWiki) {
  LoopbackHttp server([](const HttpRequest& q) {
    if (q.target.ends_with("search=broken")) return reply(200, "<html>not json</html>", "text/html");
    // The hits come with status 404 on purpose: the search has to read the body whatever the
    // status.
    return reply(404, R"(["x",["Sword of Dawn"],[""],["https://w/Sword"]])", "application/json");
  });
  auto r = wiki_search("a b&c/\xc3\xa9", at(server));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(json::to_compact(*r), R"([{"title":"Sword of Dawn","url":"https://w/Sword"}])");

  // An empty query is not cut short; it goes to the server with nothing after search=, as the
  // second logged request shows.
  ASSERT_TRUE(wiki_search("", at(server)).ok());
  auto broken = wiki_search("broken", at(server));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("error decoding response body: ", 0), 0u) << broken.error();

  auto reqs = server.requests();
  // The searches ran one after another, so the log positions used below match the order of the
  // calls.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/w/api.php?action=opensearch&format=json&limit=8&search=a%20b%26c%2F%C3%A9");
  EXPECT_EQ(reqs[1].target, "/w/api.php?action=opensearch&format=json&limit=8&search=");
  EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), kUA);
}

TEST(WikiFetch, ErrorStatusPageIsThePage) {
  LoopbackHttp server([](const HttpRequest& q) {
    // The byte e9 is this letter in the declared charset, so the title must come back as the two
    // UTF-8 bytes c3 a9.
    if (q.target == "/latin1") return reply(200, "<title>Caf\xe9</title>", "text/html; charset=ISO-8859-1");
    // No charset is declared here, and ff is not valid UTF-8; the page must carry the replacement
    // character, bytes ef bf bd, in its place.
    return reply(404, "<html><title>Missing - Ombrelund MUD Wiki</title>gone\xff</html>", "text/html");
  });
  auto r = wiki_fetch_page(server.base() + "/wiki/Nothing");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->title, "Missing");
  EXPECT_EQ(r->html, "<html><title>Missing - Ombrelund MUD Wiki</title>gone\xef\xbf\xbd</html>");
  EXPECT_EQ(r->url, server.base() + "/wiki/Nothing");
  EXPECT_EQ(server.requests()[0].header("User-Agent").value_or(""), kUA);

  auto l = wiki_fetch_page(server.base() + "/latin1");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->title, "Caf\xc3\xa9");
}

TEST(WikiFetch, OnlyHttpAddressesAndTimeOuts) {
  // Refused for the scheme or for not being an address at all, the empty string included.
  for (std::string bad : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url", ""}) {
    auto r = wiki_fetch_page(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  // Headers and the start of a body arrive, then nothing. The limit must cover the body too, and
  // half a page is not handed back as a result.
  LoopbackHttp server([](const HttpRequest&) { return stall_after_headers(200, 1000, "<title>half"); });
  auto r = wiki_fetch_page(server.base() + "/slow", at(server, 300ms));
  EXPECT_FALSE(r.ok());
}

TEST(WikiSave, InliningRules) {
  // The limit is inclusive: an image of exactly this size is inlined, and one byte more leaves its
  // tag alone.
  const std::string exact(kInlineImageLimit, '\x01');
  const std::string over(kInlineImageLimit + 1, '\x02');
  LoopbackHttp server([&](const HttpRequest& q) {
    if (q.target == "/page") {
      // Each tag tries one rule. An image that is already inline is skipped, and so are upper-case
      // tags and single-quoted or bare addresses. A src must not be confused with data-src. A
      // srcset is removed, since a browser could choose it over the inlined picture; the removal
      // also bites into data-srcset and leaves its data- behind.
      return reply(200,
                   "<title>Gallery - Ombrelund MUD Wiki</title>\n"
                   "<img src=\"data:image/png;base64,AAAA\" alt=\"inline\">\n"
                   "<img class=\"a\" src=\"/img/exact.png\" srcset=\"/img/exact2x.png 2x\" alt=\"ok\">\n"
                   "<img src=\"/img/over.png\">\n"
                   "<IMG SRC=\"/img/upper.png\"><img src='/img/single.png'><img src=/img/bare.png>\n"
                   "<img data-src=\"/img/lazy.gif\" src=\"/img/real.gif\">\n"
                   "<img data-srcset=\"x 1x\" src=\"rel/icon.ico\">\n"
                   "<img src=\"/img/missing.webp\">\n",
                   "text/html");
    }
    // Sent with a type that is no image type, to show that the type in the result comes from the
    // .png in the address.
    if (q.target == "/img/exact.png") return reply(200, exact, "application/octet-stream");
    if (q.target == "/img/over.png") return reply(200, over, "image/png");
    // The body of an error reply is inlined like any other, as the expected page below shows.
    if (q.target == "/img/missing.webp") return reply(404, "no such image", "text/plain");
    // The reply repeats the path it was asked for, so the inlined bytes prove which address was
    // fetched for which tag.
    return reply(200, "IMG:" + q.target, "image/whatever");
  });
  auto r = wiki_save_page(server.base() + "/page", at(server));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->title, "Gallery");
  EXPECT_EQ(r->url, server.base() + "/page");
  EXPECT_EQ(r->html,
            "<title>Gallery - Ombrelund MUD Wiki</title>\n"
            "<img src=\"data:image/png;base64,AAAA\" alt=\"inline\">\n"
            "<img class=\"a\" src=\"" + data_uri("image/png", exact) + "\" alt=\"ok\">\n"
            "<img src=\"/img/over.png\">\n"
            "<IMG SRC=\"/img/upper.png\"><img src='/img/single.png'><img src=/img/bare.png>\n"
            "<img data-src=\"/img/lazy.gif\" src=\"" + data_uri("image/gif", "IMG:/img/real.gif") + "\">\n"
            "<img data- src=\"" + data_uri("image/x-icon", "IMG:/rel/icon.ico") + "\">\n"
            "<img src=\"" + data_uri("image/webp", "no such image") + "\">\n");

  // The data: image and the unmatched tags caused no request.
  std::vector<std::string> targets;
  for (auto& q : server.requests()) targets.push_back(q.target);
  // The oversized image is in the list because it is refused after the request, not before.
  EXPECT_EQ(targets, (std::vector<std::string>{"/page", "/img/exact.png", "/img/over.png", "/img/real.gif",
                                               "/rel/icon.ico", "/img/missing.webp"}));
  for (auto& q : server.requests()) EXPECT_EQ(q.header("User-Agent").value_or(""), kUA);
}

TEST(WikiSave, IdenticalTagsAreReplacedInOrder) {
  const std::string page = "<p><img src=\"/same.png\"></p><p><img src=\"/same.png\"></p>";
  for (bool first_loads : {true, false}) {
    SCOPED_TRACE(first_loads ? "both load" : "only the second loads");
    // Atomic because the handler may run on a thread other than the test's.
    std::atomic<int> n{0};
    LoopbackHttp server([&](const HttpRequest& q) {
      if (q.target == "/page") return reply(200, page, "text/html");
      int k = ++n;
      // Breaks off the first image request without a reply, so that this fetch fails while the
      // second succeeds.
      if (k == 1 && !first_loads) return close_silently();
      return reply(200, "image " + std::to_string(k), "image/png");
    });
    auto r = wiki_save_page(server.base() + "/page", at(server));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(server.count("/same.png"), 2u) << "each tag is fetched";
    if (first_loads) {
      EXPECT_EQ(r->html, "<p><img src=\"" + data_uri("image/png", "image 1") + "\"></p><p><img src=\"" +
                             data_uri("image/png", "image 2") + "\"></p>");
    } else {
      // The tags read the same, so the fetched picture goes into the first one still found in the
      // page, although it was fetched for the second.
      EXPECT_EQ(r->html, "<p><img src=\"" + data_uri("image/png", "image 2") + "\"></p><p><img src=\"/same.png\"></p>");
    }
  }
}

TEST(WikiSave, SlowImageKeepsItsTagAndFailedPageFails) {
  LoopbackHttp server([](const HttpRequest& q) {
    // The slow image comes first, to show that giving up on it does not keep the quick one from
    // being inlined.
    if (q.target == "/page") return reply(200, "<img src=\"/slow.png\"><img src=\"/fast.png\">", "text/html");
    if (q.target == "/slow.png") return never_answer();
    return reply(200, "F", "image/png");
  });
  // Long enough for the quick image on a loaded machine under the sanitizers.
  auto r = wiki_save_page(server.base() + "/page", at(server, 2000ms));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->html, "<img src=\"/slow.png\"><img src=\"" + data_uri("image/png", "F") + "\">");
  EXPECT_EQ(r->title, "Untitled");

  // A failed image is tolerated, but without the page itself there is nothing to save, so these
  // calls fail.
  EXPECT_FALSE(wiki_save_page("file:///etc/passwd", at(server)).ok());
  LoopbackHttp silent([](const HttpRequest&) { return never_answer(); });
  EXPECT_FALSE(wiki_save_page(silent.base() + "/page", at(silent, 300ms)).ok());
}

// The images inlined stop at the total: the one that does not fit and every later tag
// stay as they are, and no later image is asked for.
TEST(WikiSave, InliningStopsAtTheTotalBudget) {
  const std::string kilo(1000, 'k');
  LoopbackHttp server([&](const HttpRequest& q) {
    if (q.target == "/page")
      return reply(200, "<img src=\"/a.png\"><img src=\"/b.png\"><img src=\"/c.png\"><img src=\"/d.png\">", "text/html");
    if (q.target == "/d.png") return reply(200, "d", "image/png");
    return reply(200, kilo, "image/png");
  });
  WikiEndpoint e = at(server);
  // Two images of 1000 bytes reach 2000 exactly and still fit; the third would make 3000. Raw
  // bytes are counted: in base64 the first two alone would take 2672.
  e.inline_total = 2000;
  auto r = wiki_save_page(server.base() + "/page", e);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->html, "<img src=\"" + data_uri("image/png", kilo) + "\"><img src=\"" + data_uri("image/png", kilo) +
                         "\"><img src=\"/c.png\"><img src=\"/d.png\">");
  // Proves that inlining stopped for good at the third image rather than just skipping it.
  EXPECT_EQ(server.count("/d.png"), 0u);
}

// Images that never come end at the overall deadline, whatever each request's own time-out.
TEST(WikiSave, InliningEndsAtItsDeadline) {
  // Held in an optional so that the test can destroy the server early and so free a save that
  // hangs.
  std::optional<LoopbackHttp> server;
  server.emplace([](const HttpRequest& q) {
    if (q.target == "/page") return reply(200, "<img src=\"/x.png\"><img src=\"/y.png\"><img src=\"/z.png\">", "text/html");
    return never_answer();
  });
  // An hour for each request leaves the deadline of 200 ms as the limit that must end the save.
  WikiEndpoint e = at(*server, 3600s);
  e.inline_deadline = 200ms;
  // Runs on a thread of its own so that the test can stop waiting after a minute instead of
  // hanging with it.
  auto saved = std::async(std::launch::async, [&] { return wiki_save_page(server->base() + "/page", e); });
  bool answered = saved.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the deadline was not kept";
  if (!answered) server.reset();  // the hanging replies end with the server
  // This blocks until the save has ended, which is why the server is taken down first when the
  // deadline was missed.
  auto r = saved.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->html, "<img src=\"/x.png\"><img src=\"/y.png\"><img src=\"/z.png\">");
}

TEST(WikiSave, PageWithoutImagesIsUnchanged) {
  // The src= here is plain text outside a tag and must not be taken for an image.
  const std::string page = "<title>Plain</title><p>No pictures, just <b>text</b> and img-like words: src=\"x\"</p>";
  LoopbackHttp server([&](const HttpRequest&) { return reply(200, page, "text/html"); });
  auto r = wiki_save_page(server.base() + "/p", at(server));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->html, page);
  EXPECT_EQ(r->title, "Plain");
  // The request for the page is the sole one, so nothing was fetched for the src= in the text.
  EXPECT_EQ(server.requests().size(), 1u);
}
