#pragma once
// HTML-form style POST for plugins, outside the web view's cross-origin rules.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "base/record.hpp"
#include "base/result.hpp"

namespace brimble {

inline constexpr std::chrono::milliseconds kFormPostTimeout{20000};

struct HttpPostFormResponse {
  std::uint16_t status = 0;
  std::string body;
};

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+",
// every other UTF-8 byte as %XX (upper case); pairs joined by "&".
std::string form_urlencode(const std::map<std::string, std::string>& fields);

// Any status is an answer; a body that cannot be read whole comes back empty.
Result<HttpPostFormResponse> http_post_form(const std::string& url, const std::map<std::string, std::string>& fields,
                                            std::chrono::milliseconds timeout = kFormPostTimeout);

}  // namespace brimble

template <>
struct brimble::json::RecordDef<brimble::HttpPostFormResponse> {
  using T = brimble::HttpPostFormResponse;
  static constexpr std::string_view name = "HttpPostFormResponse";
  static constexpr auto fields = std::make_tuple(json::req("status", &T::status), json::req("body", &T::body));
};
