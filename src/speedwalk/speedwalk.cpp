/*
 * Expands compact speedwalk text into one string per step. parse() trims and lower-cases the text,
 * splits it into code points, then repeatedly reads an optional count and a direction. A bad
 * count, direction or length fails the whole path, so a partial walk is never returned.
 */
#include "speedwalk/speedwalk.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace brimble::speedwalk {

namespace {

// One character of the lower-cased path: its code point and its UTF-8 text.
struct Char {
  char32_t cp;
  // Points into the string given to characters(), which must outlive the list.
  std::string_view text;
};

std::vector<Char> characters(std::string_view s) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A sequence cut off at the end of the text is shortened, so the loop below never reads past
    // it.
    len = std::min(len, s.size() - i);
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back({cp, s.substr(i, len)});
    i += len;
  }
  return out;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::vector<std::string>> parse(std::string_view path) {
  std::string text = unicode::to_lower(unicode::trim(path));
  if (text.empty()) return fail("Empty speedwalk path");
  std::vector<Char> chars = characters(text);
  std::vector<std::string> steps;
  std::size_t i = 0;
  while (i < chars.size()) {
    // No number means one step. An explicit 0 adds none, so "0n" alone ends in the "No directions"
    // failure.
    std::uint64_t count = 1;
    if (is_digit(chars[i].cp)) {
      count = 0;
      bool overflow = false;
      while (i < chars.size() && is_digit(chars[i].cp)) {
        std::uint64_t d = chars[i].cp - '0';
        // Tested before multiplying; count may wrap afterwards, but the flag rejects it once the
        // digits are read.
        if (count > (UINT64_MAX - d) / 10) overflow = true;
        count = count * 10 + d;
        ++i;
      }
      if (overflow) return fail("Invalid count in speedwalk");
      if (i == chars.size()) return fail("Speedwalk ends with a number but no direction");
    }
    std::string_view dir;
    // Pairs are tried first: "nes" becomes "ne", "s", and "3ne" is three times "ne", not three "n"
    // and an "e".
    if (i + 1 < chars.size()) {
      char32_t a = chars[i].cp, b = chars[i + 1].cp;
      for (std::string_view two : {"ne", "nw", "se", "sw"})
        if (a == char32_t(two[0]) && b == char32_t(two[1])) dir = two;
    }
    std::size_t width = 2;
    if (dir.empty()) {
      width = 1;
      for (std::string_view one : {"n", "s", "e", "w", "u", "d"})
        if (chars[i].cp == char32_t(one[0])) dir = one;
    }
    if (dir.empty())
      return fail("Unknown direction at position " + std::to_string(i) + ": '" + std::string(chars[i].text) + "'");
    // Bounded so a huge count fails with a message instead of exhausting memory.
    if (count > kMaxSteps - steps.size())
      return fail("Speedwalk too long: more than " + std::to_string(kMaxSteps) + " steps");
    // The check above keeps steps.size() within kMaxSteps, so its subtraction cannot wrap on a
    // later round.
    steps.insert(steps.end(), count, std::string(dir));
    i += width;
  }
  if (steps.empty()) return fail("No directions parsed from speedwalk");
  return steps;
}

}  // namespace brimble::speedwalk
