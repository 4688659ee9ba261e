#pragma once
// Texts for the desktop's notification service. Game text may hold bytes that are not
// UTF-8 (the message would be refused) and markup, which a service that renders body
// markup would show as formatting or links.
#include <string>
#include <string_view>

#include "base/unicode.hpp"

namespace brimble::shell {

inline std::string notification_title(std::string_view text) {
  return unicode::is_valid_utf8(text) ? std::string(text) : unicode::from_utf8_lossy(text);
}

inline std::string notification_body(std::string_view text) {
  const std::string valid = notification_title(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace brimble::shell
