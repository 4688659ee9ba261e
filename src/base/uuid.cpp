/*
 * Parses, creates and prints UUIDs held as 16 bytes. Uuid::parse tells the accepted spellings
 * apart by length, strips any wrapping and leaves the digits to parse_digits. Printing gives the
 * lower-case hyphenated form, which parse reads back.
 */
#include "base/uuid.hpp"

#include <openssl/rand.h>

#include <random>

#include "base/unicode.hpp"

namespace brimble {

namespace {
// The whole character starting at `pos`, so the message stays UTF-8.
std::string character_at(std::string_view s, std::size_t pos) {
  auto lead = static_cast<unsigned char>(s[pos]);
  // Takes the length from the lead byte; substr stops at the end of the text if the character is
  // cut short.
  std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return unicode::from_utf8_lossy(s.substr(pos, len));
}

// s must have 32 characters, or 36 when hyphenated, so that k stays within the 16 bytes. Reported
// positions count from 1 within s, without a brace or urn prefix.
Result<Uuid> parse_digits(std::string_view s, bool hyphenated) {
  Uuid u;
  std::size_t k = 0;
  int nib = 0;
  for (std::size_t pos = 0; pos < s.size(); ++pos) {
    char c = s[pos];
    if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
      if (c != '-') return fail("UUID parsing failed: invalid group separator at " + std::to_string(pos + 1));
      continue;
    }
    int v = unicode::hex_digit_value(c);
    if (v < 0)
      return fail("UUID parsing failed: invalid character `" + character_at(s, pos) + "` at " + std::to_string(pos + 1));
    if (nib == 0) {
      // The first digit fills the high half, the second the low: "a7" gives A0, then A7.
      u.bytes[k] = static_cast<std::uint8_t>(v << 4);
      nib = 1;
    } else {
      u.bytes[k++] |= static_cast<std::uint8_t>(v);
      nib = 0;
    }
  }
  return u;
}
}  // namespace

Result<Uuid> Uuid::parse(std::string_view t) {
  if (t.size() == 32) return parse_digits(t, false);
  if (t.size() == 36) return parse_digits(t, true);
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') return parse_digits(t.substr(1, 36), true);
  if (t.size() == 45 && t.substr(0, 9) == "urn:uuid:") return parse_digits(t.substr(9), true);
  return fail("UUID parsing failed: invalid length " + std::to_string(t.size()) +
              ", expected 32, 36, 38 or 45 characters");
}

Uuid Uuid::random_v4() {
  Uuid u;
  // RAND_bytes returns 1 on success; otherwise random_device fills all the bytes.
  if (RAND_bytes(u.bytes.data(), 16) != 1) {
    std::random_device rd;
    for (auto& b : u.bytes) b = static_cast<std::uint8_t>(rd());
  }
  // Sets the version to 4 and the top two variant bits to 10, leaving 122 random bits.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::string Uuid::str() const {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int k = 0; k < 16; ++k) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits.
    if (k == 4 || k == 6 || k == 8 || k == 10) s += '-';
    s += hex[bytes[k] >> 4];
    s += hex[bytes[k] & 15];
  }
  return s;
}

}  // namespace brimble
