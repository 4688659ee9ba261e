/*
 * Checks the text helpers everything else builds on: the strict JSON reader and writer, Uuid,
 * Base64 and the UTF-8 functions. Most tests walk a table of inputs with the exact result or error
 * message, including line and column. Where a function skips plain bytes a word at a time, the
 * tests slide the interesting piece through every offset instead.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"

using namespace brimble;
namespace json = brimble::json;

namespace {

// The depth equals the number of opening brackets, the innermost array being empty. 128 is the
// deepest text accepted.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Lines and columns count from 1, so the x in "{} x" is at column 4, while an empty text reports
// column 0. A byte order mark is not skipped, and 1e400 is refused rather than read as infinity.
// Texts with a NUL are built with an explicit length, since a plain literal would end there: 12
// bytes of array, the NUL and 7 more bytes make 20, and the NUL is reported at column 13.
TEST(StrictJson, Refusals) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {nested(129), "recursion limit exceeded at line 1 column 129"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  1", "trailing characters at line 3 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null x", "trailing characters at line 1 column 6"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\xC3\"", "invalid string at line 1 column 3"},
      // The library's lexer stops at a NUL byte; what follows it must still be refused.
      {std::string("[null,1,150]\0{\"x\":1}", 20), "trailing characters at line 1 column 13"},
      {std::string("{} \n\0", 5), "trailing characters at line 2 column 1"},
      {std::string("7\0", 2), "trailing characters at line 1 column 2"},
  };
  for (auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  EXPECT_TRUE(json::parse(nested(128)));
  EXPECT_TRUE(json::parse(" \t\r\n{} \n"));
}

// Whatever the writer emits the reader must take back, so both stop at the same depth.
TEST(StrictJson, WriterAndConversionsShareTheReadersDepth) {
  auto at_limit = json::parse(nested(128));
  ASSERT_TRUE(at_limit);
  json::Writer w;
  w.node(*at_limit);
  EXPECT_EQ(w.str(), nested(128));
  EXPECT_EQ(json::to_free(*at_limit).dump(), nested(128));

  // Built without recursion, as the page's script can send it.
  nlohmann::json deep = nlohmann::json::array();
  // emplace_back returns the new innermost array, and inner moves down to it. The loop starts at 1
  // because deep itself is the first level, which makes 30000 in all.
  nlohmann::json* inner = &deep;
  for (int k = 1; k < 30000; ++k) inner = &inner->emplace_back(nlohmann::json::array());
  // Turns a DecodeError into its text and a normal return into "accepted", so one comparison
  // covers both outcomes. Other exceptions pass through and fail the test.
  auto refused = [](auto&& f) {
    try {
      f();
    } catch (const json::DecodeError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(json::free_depth(deep), 30000);
  // The array, the object, the array under "a" and the empty one in it make 4; a scalar on its own
  // counts 0.
  EXPECT_EQ(json::free_depth(nlohmann::json::parse(R"([1,{"a":[[]]},2])")), 4);
  EXPECT_EQ(json::free_depth(nlohmann::json(5)), 0);
  EXPECT_EQ(refused([&] { json::from_free(deep); }), json::kTooDeep);
  EXPECT_EQ(refused([&] { json::Writer().free(deep); }), json::kTooDeep);
  EXPECT_EQ(refused([&] { json::from_free(nlohmann::json::parse(nested(128))); }), "accepted");
  json::Node wrapped;  // one level past the limit
  wrapped.type = json::Node::Type::Array;
  wrapped.items.push_back(*at_limit);
  EXPECT_EQ(refused([&] { json::Writer().node(wrapped); }), json::kTooDeep);
  EXPECT_EQ(refused([&] { json::to_free(wrapped); }), json::kTooDeep);
}

// Plain runs are passed over in words: a character to escape must be seen wherever it
// sits, across a word's edge and at the text's end, and no other byte escaped.
TEST(StrictJson, EscapesAtEveryPlace) {
  // Besides the characters to escape, the table holds their nearest neighbours: the space next to
  // 0x1F, "!" and "#" around the quote, "[" and "]" around the backslash. 0xA2 and 0xDC are the
  // quote and the backslash with the top bit set, which a word-wide test could mistake for them.
  // Bytes that are not valid UTF-8 go through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\t", "\\t"}, {std::string(1, '\0'), "\\u0000"},
      {"\x01", "\\u0001"}, {"\x1f", "\\u001f"}, {" ", " "}, {"!", "!"}, {"#", "#"}, {"[", "["}, {"]", "]"},
      {"\x7f", "\x7f"}, {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xFF"}, {"\xA2", "\xA2"}, {"\xDC", "\xDC"},
  };
  // Up to 17 bytes in front cover each offset in two 8-byte words and the start of a third; the
  // tail lengths end the text around a word's edge.
  for (const auto& [raw, escaped] : cases)
    for (std::size_t before = 0; before <= 17; ++before)
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        std::string s = std::string(before, 'a') + raw + std::string(after, 'b');
        EXPECT_EQ(json::quote(s), "\"" + std::string(before, 'a') + escaped + std::string(after, 'b') + "\"")
            << before << ' ' << after << ' ' << escaped;
      }
}

TEST(StrictJson, KeepsOrderAndRepeats) {
  auto r = json::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->members.size(), 3u);
  EXPECT_EQ(r->members[0].first, "b");
  EXPECT_EQ(r->members[1].first, "a");
  // find gives the last of the repeated keys, and so does the free form, where keys are also
  // sorted and each appears once.
  EXPECT_EQ(r->find("b")->u, 3u);
  EXPECT_EQ(json::to_free(*r).dump(), R"({"a":2,"b":3})");
}

// Digits are accepted in either case and come out in lower case with hyphens. The refusals cover
// wrong lengths, an underscore for a hyphen, an open brace, a letter that is no hex digit, braces
// without hyphens, and the urn prefix in capitals.
TEST(Uuid, FormsAndRefusals) {
  const std::string want = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* form : {"67e5504410b1426f9247bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                           "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680E5FE0C8"}) {
    auto u = Uuid::parse(form);
    ASSERT_TRUE(u) << form;
    EXPECT_EQ(u->str(), want);
  }
  for (const char* bad : {"abc", "", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1-426f-9247-bb680e5fe0c8",
                          "{67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
                          "67e5504410b1426f9247bb680e5fe0cg", "{67e5504410b1426f9247bb680e5fe0c8}"})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  // The message quotes whole characters, so it stays valid UTF-8.
  const std::pair<std::string, const char*> quoted[] = {
      {"\xC3\xA9" + std::string(34, 'a'), "UUID parsing failed: invalid character `\xC3\xA9` at 1"},
      {std::string(28, 'a') + "\xF0\x9F\x98\x80", "UUID parsing failed: invalid character `\xF0\x9F\x98\x80` at 29"},
      {std::string(31, 'a') + "\xC3", "UUID parsing failed: invalid character `\xEF\xBF\xBD` at 32"},
      {std::string(30, 'a') + "\xE2\x82", "UUID parsing failed: invalid character `\xEF\xBF\xBD` at 31"},
  };
  // All four texts are 32 or 36 bytes long, so they get past the length check to the character
  // check. Positions count bytes from 1: after 28 letters the emoji is at 29. A sequence cut short
  // is quoted as U+FFFD.
  for (auto& [text, message] : quoted) {
    auto r = Uuid::parse(text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(message), std::string::npos) << r.error();
    EXPECT_TRUE(unicode::is_valid_utf8(r.error()));
  }
  auto v4 = Uuid::random_v4().str();
  // Index 14 is the first digit of the third group, the version; index 19 opens the fourth group,
  // where the variant bits 10 leave only 8, 9, a or b.
  EXPECT_EQ(v4[14], '4');
  EXPECT_NE(std::string("89ab").find(v4[19]), std::string::npos);
}

// Decoding has to be one to one. "Zh==" would give the same byte as "Zg==" if its unused low bits
// were ignored, so it is refused.
TEST(Base64, StrictPadded) {
  EXPECT_EQ(base64::encode(std::string_view("")), "");
  EXPECT_EQ(base64::encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(base64::encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(base64::encode(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64::decode("Zm9vYg==").value(), "foob");
  EXPECT_EQ(base64::decode("Zm9vYmE=").value(), "fooba");
  // Non-canonical last characters (unused bits set), missing padding, bad symbols.
  for (const char* bad : {"Zh==", "Zm9=", "Zg", "Zg=", "Zg=A", "Z===", "Zm9v\n", "Zm-v", "Zg==Zg=="})
    EXPECT_FALSE(base64::decode(bad)) << bad;
}

TEST(Unicode, WhiteSpaceMembership) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                     0x205F, 0x3000})
    EXPECT_TRUE(unicode::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Among these are the direct neighbours of accepted ranges, 0x08, 0x0E and 0x200B, to catch
  // bounds that are one off.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x200B, 0x180E, 0xFEFF, 0x41, 0x2060})
    EXPECT_FALSE(unicode::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Trimming works on code points, not bytes: the no-break space in front and the ideographic
  // space at the end go, the space inside stays.
  EXPECT_EQ(unicode::trim("\xC2\xA0\x0B x y\xE3\x80\x80\xC2\x85"), "x y");
  EXPECT_EQ(unicode::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is no white space
}

TEST(Unicode, CasingAndDecoding) {
  // Upper-casing can change the number of characters: the one sharp s becomes SS.
  EXPECT_EQ(unicode::to_upper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(unicode::to_lower("\xC4\xB0"), "i\xCC\x87");              // I with dot above
  EXPECT_EQ(unicode::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
  // A sequence cut short gives one replacement mark for all its bytes, so E2 82 becomes a single
  // one.
  EXPECT_EQ(unicode::from_utf8_lossy("a\xC3" "b\xE2\x82" "c\xFF"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
  // A0 may not follow ED, so no byte here belongs to a started sequence and each gets its own
  // mark.
  EXPECT_EQ(unicode::from_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(unicode::latin1_to_utf8("a\xE9\xFF"), "a\xC3\xA9\xC3\xBF");
}

// The ASCII run is skipped in words: a bad or good sequence must be seen wherever it sits,
// across a word's edge and at the text's end.
TEST(Unicode, ValidUtf8AtEveryPlace) {
  // Well-formed sequences of two, three and four bytes come first, then cut-short ones, stray
  // bytes, a surrogate and an overlong form.
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xE2\x82", "\xFF",
                                "\x80", "\xED\xA0\x80", "\xC0\xAF"};
  for (const auto& piece : pieces)
    for (std::size_t before = 0; before <= 17; ++before)
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        std::string s = std::string(before, 'a') + piece + std::string(after, 'b');
        // Decoding one code point at a time is the reference.
        EXPECT_EQ(unicode::is_valid_utf8(s), unicode::from_utf8_lossy(s) == s) << before << ' ' << after;
      }
  EXPECT_TRUE(unicode::is_valid_utf8(std::string(64, 'x')));
  EXPECT_TRUE(unicode::is_valid_utf8(""));
}

}  // namespace
