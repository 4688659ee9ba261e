#pragma once
#include <string>
#include <string_view>

namespace brimble::unicode {

// Unicode White_Space property (U+0085, U+00A0 and U+000B included).
bool is_white_space(char32_t c);
// Removes leading and trailing White_Space from UTF-8 text.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Full case mapping (one code point may become several, final sigma handled).
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string from_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// One character per byte (ISO-8859-1).
std::string latin1_to_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
// The value of one ASCII hex digit, either case, or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace brimble::unicode
