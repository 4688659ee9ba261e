/*
 * Converts bytes to padded base64 text and back, three bytes to four symbols through a 24-bit
 * integer. The decoder takes just one spelling for each byte string: the length must fit, "=" may
 * stand only at the very end, and errors in symbols name their offset.
 */
#include "base/base64.hpp"

namespace brimble::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string encode(std::string_view in) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 3 <= in.size(); k += 3) {
    // The casts stop bytes from 0x80 up from sign-extending over their neighbours. "Man" is
    // 0x4D616E, whose 6-bit parts 19, 22, 5 and 46 give "TWFu".
    unsigned v = (static_cast<unsigned char>(in[k]) << 16) | (static_cast<unsigned char>(in[k + 1]) << 8) |
                 static_cast<unsigned char>(in[k + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = in.size() - k;
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(in[k]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(in[k]) << 16) | (static_cast<unsigned char>(in[k + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string encode(const std::vector<std::uint8_t>& bytes) {
  return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> decode(std::string_view t) {
  if (t.size() % 4 != 0) return fail("Invalid base64: length is not a multiple of 4");
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t k = 0; k < t.size(); k += 4) {
    bool last = k + 4 == t.size();
    int pad = 0;
    if (last) {
      if (t[k + 3] == '=') pad = 1;
      // A "=" in third place counts only if the fourth is one too, so "QQ=A" fails at offset 2.
      if (pad && t[k + 2] == '=') pad = 2;
    }
    int v[4];
    for (int j = 0; j < 4; ++j) {
      if (j >= 4 - pad) {
        v[j] = 0;
        continue;
      }
      v[j] = value(t[k + j]);
      if (v[j] < 0) return fail("Invalid base64: invalid symbol at offset " + std::to_string(k + j));
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // "QQ==" decodes to "A". "QR==" has value 17 in second place, which leaves 1 in the four
    // unused bits, and is refused.
    if (pad == 2 && (v[1] & 15)) return fail("Invalid base64: invalid last symbol at offset " + std::to_string(k + 1));
    if (pad == 1 && (v[2] & 3)) return fail("Invalid base64: invalid last symbol at offset " + std::to_string(k + 2));
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

}  // namespace brimble::base64
