/*
 * Turns an asset path into a content type through a fixed extension table, then classes that type
 * as text or binary by its exact spelling, so the two functions must agree on the strings.
 */
#pragma once
// Content types of the built-in page assets, by file extension.
#include <algorithm>
#include <string>
#include <string_view>

namespace brimble::shell {

inline std::string_view mime_for_path(std::string_view path) {
  auto slash = path.rfind('/');
  // Only the last segment is searched for a dot: "v1.2/readme" has no extension, not "2/readme".
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // The unsigned char parameter matters, since std::tolower is undefined for negative char values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  struct Entry {
    std::string_view ext, type;
  };
  // Keys must be lowercase and without the dot, because "LOGO.PNG" is looked up as "png".
  static constexpr Entry table[] = {
      {"html", "text/html"},       {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},      {"ico", "image/x-icon"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},     {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"txt", "text/plain"},       {"md", "text/markdown"},       {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},          {"ogg", "audio/ogg"},
      {"xml", "application/xml"},
  };
  for (const auto& e : table)
    if (e.ext == ext) return e.type;
  return "application/octet-stream";
}

// Text types get an explicit charset so the page never depends on sniffing.
inline bool mime_is_text(std::string_view type) {
  // A new textual type outside "text/" must be added here too.
  return type.starts_with("text/") || type == "application/json" || type == "image/svg+xml" ||
         type == "application/xml";
}

}  // namespace brimble::shell
