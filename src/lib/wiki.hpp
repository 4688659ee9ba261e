#pragma once
// Read access to the game wiki: search, page download, page save with inlined images.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.hpp"
#include "base/result.hpp"

namespace brimble {

inline constexpr std::string_view kWikiBaseUrl = BRIMBLE_WIKI_URL;
inline constexpr std::string_view kWikiUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Brimble/0.9.1";
inline constexpr std::chrono::milliseconds kWikiSearchTimeout{10000};
inline constexpr std::chrono::milliseconds kWikiPageTimeout{15000};
inline constexpr std::chrono::milliseconds kWikiSaveTimeout{30000};
inline constexpr std::size_t kInlineImageLimit = 2000000;
// A page save inlines images up to this many bytes in all, within this time after the page came.
inline constexpr std::size_t kInlineTotalLimit = 16000000;
inline constexpr std::chrono::milliseconds kWikiInlineDeadline{60000};

struct WikiSearchResult {
  std::string title;
  std::string url;
};

struct WikiFetchResult {
  std::string title;
  std::string html;
  std::string url;
};

// Where the wiki is and how long each request may take; tests point it at loopback.
struct WikiEndpoint {
  std::string base{kWikiBaseUrl};             // scheme and host, no trailing slash
  std::chrono::milliseconds timeout{0};       // 0: the command's own time-out
  std::size_t inline_total = kInlineTotalLimit;
  std::chrono::milliseconds inline_deadline = kWikiInlineDeadline;
};

// Percent-encodes every UTF-8 byte except ASCII letters, digits and "-._~".
std::string urlencod(std::string_view text);

// An address found in a wiki page made absolute against `base`.
std::string resolve_wiki_url(std::string_view url, std::string_view base = kWikiBaseUrl);

// The first <title>…</title> text without the " - Ombrelund MUD Wiki" ending, or "Untitled".
std::string extract_wiki_title(std::string_view html);

// The image type by address (lower-cased, first of .png .gif .svg .webp .ico found), else JPEG.
std::string guess_mime(std::string_view url);

// Pairs of the opensearch reply's titles (item 1) and addresses (item 3), where both are strings.
// A body that is not JSON fails with the decoding error.
Result<std::vector<WikiSearchResult>> parse_search_reply(std::string_view body);

Result<std::vector<WikiSearchResult>> wiki_search(const std::string& query, const WikiEndpoint& at = {});
Result<WikiFetchResult> wiki_fetch_page(const std::string& url, const WikiEndpoint& at = {});
Result<WikiFetchResult> wiki_save_page(const std::string& url, const WikiEndpoint& at = {});

}  // namespace brimble

template <>
struct brimble::json::RecordDef<brimble::WikiSearchResult> {
  using T = brimble::WikiSearchResult;
  static constexpr std::string_view name = "WikiSearchResult";
  static constexpr auto fields = std::make_tuple(json::req("title", &T::title), json::req("url", &T::url));
};

template <>
struct brimble::json::RecordDef<brimble::WikiFetchResult> {
  using T = brimble::WikiFetchResult;
  static constexpr std::string_view name = "WikiFetchResult";
  static constexpr auto fields =
      std::make_tuple(json::req("title", &T::title), json::req("html", &T::html), json::req("url", &T::url));
};
