// Searches the wiki, downloads pages and makes saved pages self-contained by putting their images
// into the HTML as base64 data. The three wiki_ entry points each build their own HTTP client, and
// errors travel back as failed Results. Fetching and saving share the same download and title
// steps; saving then scans the page for image tags, gathers the new tags and swaps them in at the
// end. An image that cannot be had leaves its tag alone and does not fail the save.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "lib/wiki.hpp"

#include <pcre2.h>

#include <algorithm>
#include <utility>

#include "base/base64.hpp"
#include "base/http.hpp"
#include "base/unicode.hpp"

namespace brimble {

// Works byte by byte, so a two-byte character gives two escapes: "é" (C3 A9) becomes "%C3%A9" and
// a space "%20". The unsigned char keeps c >> 4 within 0 to 15 for bytes above 127, as the index
// into hex requires.
std::string urlencod(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string resolve_wiki_url(std::string_view url, std::string_view base) {
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  // Must be tested before the single slash: "//host/a.png" names another host, and the next line
  // would glue it onto the base.
  if (url.starts_with("//")) return "https:" + std::string(url);
  if (url.starts_with("/")) return std::string(base) + std::string(url);
  return std::string(base) + "/" + std::string(url);
}

std::string extract_wiki_title(std::string_view html) {
  constexpr std::string_view open = "<title>";
  constexpr std::string_view close = "</title>";
  constexpr std::string_view ending = " - Ombrelund MUD Wiki";
  // Same as the first match of <title>([^<]+)</title>: the text runs to the next '<',
  // which must open the closing tag.
  for (std::size_t p = html.find(open); p != std::string_view::npos; p = html.find(open, p + 1)) {
    std::size_t from = p + open.size();
    std::size_t lt = html.find('<', from);
    if (lt == std::string_view::npos) break;  // no later "<title>" can close either
    // An empty title, or one cut by some other tag, is passed over and the search goes on from the
    // next "<title>".
    if (lt == from || html.substr(lt, close.size()) != close) continue;
    std::string_view title = html.substr(from, lt - from);
    if (title.ends_with(ending)) title.remove_suffix(ending.size());
    return std::string(title);
  }
  return "Untitled";
}

std::string guess_mime(std::string_view url) {
  std::string lower = unicode::to_lower(url);
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".png", "image/png"},   {".gif", "image/gif"},    {".svg", "image/svg+xml"},
      {".webp", "image/webp"}, {".ico", "image/x-icon"},
  };
  // The needle may stand anywhere in the address and table order decides:
  // "/map.svg/120px-map.svg.png" gives image/png, because ".png" is tried before ".svg".
  for (auto& [needle, type] : table)
    if (lower.find(needle) != std::string::npos) return std::string(type);
  return "image/jpeg";
}

Result<std::vector<WikiSearchResult>> parse_search_reply(std::string_view body) {
  auto tree = json::parse(body);
  if (!tree) return fail("error decoding response body: " + tree.error());
  const json::Node& n = *tree;
  static const std::vector<json::Node> none;
  // JSON of another shape yields empty lists and so an empty result, not an error. The references
  // point into tree or the static none, which both outlive the loop.
  const std::vector<json::Node>& titles =
      n.is_array() && n.items.size() >= 2 && n.items[1].is_array() ? n.items[1].items : none;
  const std::vector<json::Node>& urls =
      n.is_array() && n.items.size() >= 4 && n.items[3].is_array() ? n.items[3].items : none;
  std::vector<WikiSearchResult> out;
  for (std::size_t i = 0; i < titles.size() && i < urls.size(); ++i)
    if (titles[i].is_string() && urls[i].is_string()) out.push_back({titles[i].s, urls[i].s});
  return out;
}

namespace {

Result<http::Client> wiki_client(const WikiEndpoint& at, std::chrono::milliseconds fallback) {
  http::ClientOptions o;
  o.timeout = at.timeout.count() > 0 ? at.timeout : fallback;
  o.user_agent = std::string(kWikiUserAgent);
  return http::Client::create(o);
}

// The page as text: its body decoded by the reply's charset. A body that could not be
// read whole fails the download.
Result<std::string> fetch_text(http::Client& client, const std::string& url) {
  auto r = client.get(url);
  if (!r) return fail(r.error());
  if (r->body_error) return fail(*r->body_error);
  return http::decode_text(r->body, r->content_type);
}

// A compiled pattern, shared read-only by every caller.
class Pattern {
 public:
  explicit Pattern(const char* source) {
    int err = 0;
    PCRE2_SIZE at = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err,
                          &at, nullptr);
  }
  ~Pattern() { pcre2_code_free(code_); }
  // The object owns the compiled code; a copy would free it a second time.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Calls f(ovector) for each match, left to right, without overlap.
  template <class F>
  void each(std::string_view text, F&& f) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
    PCRE2_SIZE start = 0;
    while (start <= text.size()) {
      int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md, nullptr);
      // Negative covers both no further match and a matching error; either ends the scan quietly.
      if (rc < 0) break;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      f(ov);
      // After an empty match the search moves on by one, or it would find the same match for ever.
      start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    pcre2_match_data_free(md);
  }

  // Copies the stretches between matches, with kept marking the end of the last match; without a
  // match the text comes back unchanged.
  std::string remove_all(std::string_view text) const {
    std::string out;
    std::size_t kept = 0;
    each(text, [&](PCRE2_SIZE* ov) {
      out.append(text.substr(kept, ov[0] - kept));
      kept = ov[1];
    });
    out.append(text.substr(kept));
    return out;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Pattern& image_pattern() {
  // Compiled on the first call and then shared. Group 1 holds the attributes before src, group 2
  // the address and group 3 the attributes after it; only double-quoted addresses match.
  static const Pattern p(R"re(<img([^>]*)\bsrc="([^"]+)"([^>]*)>)re");
  return p;
}

const Pattern& srcset_pattern() {
  static const Pattern p(R"re(\s*srcset="[^"]*")re");
  return p;
}

// PCRE2 stores start and end offsets in pairs, so group 2 lies between ov[4] and ov[5]. The view
// points into text and must not outlive it.
std::string_view group(std::string_view text, PCRE2_SIZE* ov, int g) {
  return text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
}

}  // namespace

Result<std::vector<WikiSearchResult>> wiki_search(const std::string& query, const WikiEndpoint& at) {
  auto client = wiki_client(at, kWikiSearchTimeout);
  if (!client) return fail(client.error());
  // The encoding keeps a query such as "a&b" in one parameter; it is sent as "a%26b".
  std::string url = at.base + "/w/api.php?action=opensearch&format=json&limit=8&search=" + urlencod(query);
  auto r = client->get(url);
  if (!r) return fail(r.error());
  if (r->body_error) return fail(*r->body_error);
  return parse_search_reply(r->body);
}

Result<WikiFetchResult> wiki_fetch_page(const std::string& url, const WikiEndpoint& at) {
  auto client = wiki_client(at, kWikiPageTimeout);
  if (!client) return fail(client.error());
  auto html = fetch_text(*client, url);
  if (!html) return fail(html.error());
  // Taken before the page text is moved into the result.
  std::string title = extract_wiki_title(*html);
  return WikiFetchResult{std::move(title), std::move(*html), url};
}

Result<WikiFetchResult> wiki_save_page(const std::string& url, const WikiEndpoint& at) {
  auto client = wiki_client(at, kWikiSaveTimeout);
  if (!client) return fail(client.error());
  auto page = fetch_text(*client, url);
  if (!page) return fail(page.error());
  const std::string& html = *page;
  std::string title = extract_wiki_title(html);

  // A page of many images must not take the program's memory, nor a slow server hold a
  // blocking-pool thread for a request time-out per image: once an image does not fit in
  // what is left of the total, or the time is up, it and every later tag stay as they are.
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + at.inline_deadline;
  const milliseconds per_request = client->options().timeout;
  std::size_t left = at.inline_total;
  bool done = false;
  std::vector<std::pair<std::string, std::string>> replacements;
  image_pattern().each(html, [&](PCRE2_SIZE* ov) {
    // The scan itself cannot be stopped from here, so once done is set the remaining matches fall
    // through without a request.
    if (done) return;
    std::string_view src = group(html, ov, 2);
    if (src.starts_with("data:")) return;
    auto time_left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (time_left.count() <= 0) {
      done = true;
      return;
    }
    std::string resolved = resolve_wiki_url(src, at.base);
    // The shorter time wins: with 30000 ms per request and 5000 ms to the deadline, this request
    // gets 5000 ms.
    auto img = client->get(resolved, kInlineImageLimit, std::min(per_request, time_left));
    // Only this image is given up; nothing is taken from the total and later tags are still tried.
    if (!img || img->body_error || img->body.size() > kInlineImageLimit) return;
    if (img->body.size() > left) {
      done = true;
      return;
    }
    // Counts raw bytes; the base64 text is about a third longer, so an image of 2000000 bytes adds
    // 2666668 characters to the page.
    left -= img->body.size();
    std::string tag = "<img";
    // srcset is dropped from both sides because a browser may prefer it to src and load the image
    // from the network after all.
    tag += srcset_pattern().remove_all(group(html, ov, 1));
    tag += "src=\"data:";
    tag += guess_mime(resolved);
    tag += ";base64,";
    tag += base64::encode(img->body);
    tag += '"';
    tag += srcset_pattern().remove_all(group(html, ov, 3));
    tag += '>';
    replacements.emplace_back(std::string(group(html, ov, 0)), std::move(tag));
  });

  // Edited as a copy, since the matches refer to offsets in html. Each search starts at the front:
  // a swapped tag no longer equals the old one, so two identical tags are replaced one after the
  // other.
  std::string out = html;
  for (auto& [old_tag, new_tag] : replacements) {
    std::size_t at_pos = out.find(old_tag);
    if (at_pos != std::string::npos) out.replace(at_pos, old_tag.size(), new_tag);
  }
  return WikiFetchResult{std::move(title), std::move(out), url};
}

}  // namespace brimble
