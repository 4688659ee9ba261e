/*
 * Trims, re-cases, checks and repairs UTF-8 text. decode_one is the shared core: trimming,
 * validation and lossy conversion all step through the input with it and differ in what they do
 * when it reports a malformed sequence. Case mapping is handed to ICU through icu_case. The trim
 * functions return views into the caller's buffer, which must outlive them.
 */
#include "base/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace brimble::unicode {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Splits the code point into 6-bit groups behind a lead byte: U+00E9 becomes C3 A9. The value is
// not checked, so the caller must pass a valid code point and no surrogate.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Decodes one well-formed sequence at s[i]; returns its length, or the length of the
// maximal invalid subpart (at least 1) with ok=false.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, bool& ok) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  ok = false;
  if (c < 0x80) {
    cp = c;
    ok = true;
    return 1;
  }
  int need;
  // These bounds apply to the second byte only. Narrowing them rejects overlong forms after E0 and
  // F0, surrogates after ED, and values above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A continuation byte, C0, C1 or anything from F5 up cannot start a sequence.
    return 1;
  }
  std::size_t k = 1;
  for (; k <= static_cast<std::size_t>(need); ++k) {
    // Returns the bytes that were good so far and leaves the offending one for the next call: for
    // E2 82 41 the result is 2, and 41 is then decoded by itself. cp is only partly built here and
    // must not be used.
    if (i + k >= s.size()) return k;
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return k;
    cp = (cp << 6) | (x & 0x3F);
  }
  ok = true;
  return k;
}

// If ICU reports a failure, the text comes back unchanged, so callers get no sign of it.
std::string icu_case(std::string_view s, bool lower) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &err), ucasemap_close);
  if (U_FAILURE(err)) return std::string(s);
  std::string out(s.size() * 3 + 16, '\0');
  auto run = [&](std::string& dst) {
    // Reset for each run, because ICU functions return at once when handed a failing code.
    err = U_ZERO_ERROR;
    int32_t n = lower ? ucasemap_utf8ToLower(map.get(), dst.data(), static_cast<int32_t>(dst.size()), s.data(),
                                             static_cast<int32_t>(s.size()), &err)
                      : ucasemap_utf8ToUpper(map.get(), dst.data(), static_cast<int32_t>(dst.size()), s.data(),
                                             static_cast<int32_t>(s.size()), &err);
    return n;
  };
  int32_t n = run(out);
  // On overflow ICU still returns the full length needed, so the second run fits exactly. No room
  // is left for a terminator, but ICU reports that as a warning, which U_FAILURE ignores.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    n = run(out);
  }
  if (U_FAILURE(err)) return std::string(s);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    bool ok;
    std::size_t n = decode_one(s, i, cp, ok);
    // Malformed bytes stop the trimming and stay in the text.
    if (!ok || !is_white_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the previous character.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    bool ok;
    std::size_t n = decode_one(s, start, cp, ok);
    // The decoded character must end exactly at end, or stray continuation bytes could be cut off.
    // For "a" followed by E3 80 80 (U+3000), end is 4, start steps back to 1, the length is 3, and
    // end becomes 1.
    if (!ok || start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string to_lower(std::string_view s) { return icu_case(s, true); }
std::string to_upper(std::string_view s) { return icu_case(s, false); }

bool is_valid_utf8(std::string_view s) {
  // Game text is mostly ASCII: eight bytes at a time while none has its high bit.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (std::size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      // memcpy permits an unaligned read. Byte order does not matter, as the mask is the same for
      // each byte.
      std::memcpy(&w, s.data() + i, 8);
      if ((w & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    // Reached near the end of the text or when the block holds a non-ASCII byte; steps by one
    // character, then tries a block again.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    bool ok;
    std::size_t n = decode_one(s, i, cp, ok);
    if (!ok) return false;
    i += n;
  }
  return true;
}

// Each malformed stretch becomes one U+FFFD: "a", E2 82, "b" gives three characters. The reserve
// is only a starting size, since one bad byte grows to three.
std::string from_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool ok;
    std::size_t n = decode_one(s, i, cp, ok);
    if (ok)
      out.append(s.substr(i, n));
    else
      out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Byte values equal code points here, so two bytes are enough: E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace brimble::unicode
