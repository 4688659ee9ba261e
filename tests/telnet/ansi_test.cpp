/*
 * Checks how lines with terminal escape codes become styled segments, and how segments and line
 * events become JSON. Table cases run their lines through parse_ansi_line with one carried
 * AnsiStyle, and smaller tests pin palette lookup and parameter splitting. Two randomised tests
 * compare the code under test with a slower equivalent: reference_parse for parsing, and a string
 * put together around the segment writer for line events. Their generators have fixed seeds, so a
 * failing line comes back on the next run of the same build.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "telnet/output_event.hpp"
#include "telnet/styled_segment.hpp"

namespace brimble::telnet {
namespace {

using Opt = std::optional<std::string>;

// Flags are positional in the order bold, italic, underline, so seg("A", {}, {}, false, true,
// true) is italic and underlined. The interactable stays unset; tests that need one assign it
// afterwards.
StyledSegment seg(std::string text, Opt fg = {}, Opt bg = {}, bool bold = false, bool italic = false,
                  bool underline = false) {
  StyledSegment s;
  s.text = std::move(text);
  s.fg = std::move(fg);
  s.bg = std::move(bg);
  s.bold = bold;
  s.italic = italic;
  s.underline = underline;
  return s;
}

struct AnsiCase {
  const char* name;
  std::vector<std::string> lines;  // parsed in order with one carried style
  std::vector<StyledSegment> last;  // segments of the last line
};

// GoogleTest finds this through the argument's namespace, so it must stay beside AnsiCase. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const AnsiCase& c, std::ostream* os) { *os << c.name; }

// A separate string keeps the hex escape from swallowing what follows: "\x1bb" would be read as
// one escape, while E + "b" is two characters.
const std::string E = "\x1b";

class AnsiTable : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiTable, Segments) {
  const AnsiCase& c = GetParam();
  AnsiStyle style;
  std::vector<StyledSegment> got;
  // The style outlives each pass while got is overwritten, so earlier lines matter only through
  // the style they leave behind.
  for (const auto& line : c.lines) got = parse_ansi_line(line, style);
  EXPECT_EQ(got, c.last) << to_json(got);
}

// The brightness of a colour is settled when its code is read: "1;31" gives #ff5555, but "31;1"
// keeps #aa0000, and a later 22 does not darken it again. Index 196 is 196 - 16 = 180 = 5 * 36, so
// full red; grey 240 is 8 + 10 * 8 = 88, hex 58. Components 256, 0 and 4095 print as 100, 00 and
// fff, which gives #10000fff. In "38;2;1;3" a component is missing, so the codes are taken one by
// one, and 1 and 3 turn on bold and italic.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiTable,
    ::testing::Values(
        AnsiCase{"bold_then_red_then_reset",
                 {E + "[1;31mRed" + E + "[0m plain"},
                 {seg("Red", "#ff5555", {}, true), seg(" plain")}},
        AnsiCase{"red_then_bold_stays_dark", {E + "[31;1mRed"}, {seg("Red", "#aa0000", {}, true)}},
        AnsiCase{"bold_from_earlier_sequence", {E + "[1m" + E + "[31mX"}, {seg("X", "#ff5555", {}, true)}},
        AnsiCase{"bold_from_earlier_line", {E + "[1m", E + "[32mX"}, {seg("X", "#55ff55", {}, true)}},
        AnsiCase{"background_never_brightens", {E + "[44;1mX"}, {seg("X", {}, "#0000aa", true)}},
        AnsiCase{"unbold_keeps_chosen_colour", {E + "[1;31m" + E + "[22mX"}, {seg("X", "#ff5555")}},
        AnsiCase{"bright_codes", {E + "[93;104mX"}, {seg("X", "#ffff55", "#5555ff")}},
        AnsiCase{"italic_underline_and_off",
                 {E + "[3;4mA" + E + "[23mB" + E + "[24mC"},
                 {seg("A", {}, {}, false, true, true), seg("B", {}, {}, false, false, true), seg("C")}},
        AnsiCase{"default_colour_codes", {E + "[31;41m" + E + "[39mA" + E + "[49mB"},
                 {seg("A", {}, "#aa0000"), seg("B")}},
        AnsiCase{"cube_196", {E + "[38;5;196mX"}, {seg("X", "#ff0000")}},
        AnsiCase{"grey_240_background", {E + "[48;5;240mX"}, {seg("X", {}, "#585858")}},
        AnsiCase{"truecolour", {E + "[38;2;255;128;0mX"}, {seg("X", "#ff8000")}},
        AnsiCase{"truecolour_unchecked_components", {E + "[48;2;256;0;4095mX"}, {seg("X", {}, "#10000fff")}},
        AnsiCase{"truecolour_too_short_falls_through", {E + "[38;2;1;3mX"}, {seg("X", {}, {}, true, true)}},
        AnsiCase{"index_form_without_index", {E + "[38;5mX"}, {seg("X")}},
        AnsiCase{"extended_then_more_codes", {E + "[38;5;21;4mX"}, {seg("X", "#0000ff", {}, false, false, true)}},
        AnsiCase{"erase_line_splits_without_change", {"ab" + E + "[Kcd" + E + "[0m"}, {seg("ab"), seg("cd")}},
        AnsiCase{"private_mode_leaves_rest_as_text", {E + "[?25lHello"}, {seg("25lHello")}},
        AnsiCase{"colon_form_leaves_rest_as_text", {E + "[38:5:196mX"}, {seg("5:196mX")}},
        AnsiCase{"lone_escape_stays", {"a" + E + "b"}, {seg("a" + E + "b")}},
        AnsiCase{"cut_sequence_applies_nothing", {"A" + E + "[31"}, {seg("A")}},
        AnsiCase{"cut_sequence_leaves_style", {E + "[31", "X"}, {seg("X")}},
        AnsiCase{"esc_bracket_at_end", {"A" + E + "["}, {seg("A")}},
        AnsiCase{"colour_carries_to_next_line", {E + "[31mA", "B"}, {seg("B", "#aa0000")}},
        AnsiCase{"empty_line", {""}, {}},
        AnsiCase{"only_sequences", {E + "[1m" + E + "[0m" + E + "[K"}, {}},
        AnsiCase{"empty_params_reset", {E + "[1;31m" + E + "[mX"}, {seg("X")}},
        AnsiCase{"leading_empty_piece_dropped", {E + "[;1mX"}, {seg("X", {}, {}, true)}},
        AnsiCase{"only_empty_pieces_change_nothing", {E + "[1m" + E + "[;mX"}, {seg("X", {}, {}, true)}},
        AnsiCase{"too_large_piece_dropped", {E + "[99999;4mX"}, {seg("X", {}, {}, false, false, true)}},
        AnsiCase{"huge_parameter_does_not_overflow",
                 {E + "[" + std::string(5000, '9') + ";1mX" + E + "[4294967297mY"},
                 {seg("X", {}, {}, true), seg("Y", {}, {}, true)}},
        AnsiCase{"final_multibyte_character_consumed_whole", {E + "[1\xc3\xa9X"}, {seg("X")}},
        AnsiCase{"unknown_codes_ignored", {E + "[2;5;7;8;9;21mX"}, {seg("X")}},
        AnsiCase{"equal_styles_not_merged", {"a" + E + "[0mb"}, {seg("a"), seg("b")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexToCss, CubeGreyAndBeyond) {
  EXPECT_EQ(index_to_css(0), "#000000");
  EXPECT_EQ(index_to_css(9), "#ff5555");
  EXPECT_EQ(index_to_css(16), "#000000");
  // The colour cube starts at 16, so 21 is offset 5, the last step of blue with no red or green.
  EXPECT_EQ(index_to_css(21), "#0000ff");
  EXPECT_EQ(index_to_css(196), "#ff0000");
  EXPECT_EQ(index_to_css(231), "#ffffff");
  // The grey ramp starts here at 8 and rises by 10 per index; 244 is 8 + 10 * 12 = 128, hex 80.
  EXPECT_EQ(index_to_css(232), "#080808");
  EXPECT_EQ(index_to_css(244), "#808080");
  EXPECT_EQ(index_to_css(255), "#eeeeee");
  // Past 255 the grey formula simply goes on: 10 * 256 - 2312 = 248, hex f8.
  EXPECT_EQ(index_to_css(256), "#f8f8f8");
  // 10 * 300 - 2312 = 688, hex 2b0. Two digits are a minimum width, so each component takes three
  // here.
  EXPECT_EQ(index_to_css(300), "#2b02b02b0");
  EXPECT_EQ(index_to_css(65535), "#f6eef6eef6ee");  // 10 * 65535 - 2312 modulo 65536
}

TEST(SgrParams, Pieces) {
  using V = std::vector<std::uint16_t>;
  // Wholly empty parameters mean one 0, which makes "[m" a reset. A lone ";" differs: both its
  // pieces are empty and dropped, so nothing is applied.
  EXPECT_EQ(parse_sgr_params(""), V{0});
  EXPECT_EQ(parse_sgr_params(";1"), V{1});
  EXPECT_EQ(parse_sgr_params(";"), V{});
  EXPECT_EQ(parse_sgr_params("99999;4"), V{4});
  // 65535 is the largest value that fits the 16-bit element; 65536 is dropped rather than wrapped
  // to 0. The extra parentheses keep the macro from splitting its arguments at the comma inside
  // the braces.
  EXPECT_EQ(parse_sgr_params("65535;65536;0"), (V{65535, 0}));
  EXPECT_EQ(parse_sgr_params("1;;3;"), (V{1, 3}));
}

TEST(SegmentJson, KeysOrderNullsAndInteractable) {
  // The text holds a quote, a two-byte character and an escape byte: the first and last must be
  // escaped in JSON, the middle one goes out unchanged.
  StyledSegment plain = seg("a\"\xc3\xbf\x1b", {}, {}, false, true);
  EXPECT_EQ(to_json(plain),
            R"({"text":"a\"ÿ\u001b","fg":null,"bg":null,"bold":false,"italic":true,"underline":false})");
  StyledSegment link = seg("north", "#aa0000");
  // Unset colours are written as null, but the interactable key appears just when there is one.
  link.interactable = Interactable{"exit", "north", {MenuItem{"go", "north"}}};
  EXPECT_EQ(to_json(std::vector<StyledSegment>{link}),
            R"([{"text":"north","fg":"#aa0000","bg":null,"bold":false,"italic":false,"underline":false,)"
            R"("interactable":{"kind":"exit","name":"north","menu":[{"label":"go","command":"north"}]}}])");
  auto parsed = nlohmann::json::parse(to_json(plain));
  EXPECT_FALSE(parsed.contains("interactable"));
  EXPECT_EQ(parsed["text"].get<std::string>(), "a\"\xc3\xbf\x1b");
}

// The parser as first written, a character at a time: the fast one must agree with it.
std::vector<StyledSegment> reference_parse(std::string_view line, AnsiStyle& style) {
  std::vector<StyledSegment> out;
  std::string run;
  std::size_t i = 0;
  while (i < line.size()) {
    // An escape byte without "[" after it is ordinary text and falls through to the run.
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      // The run is flushed before the sequence takes effect, so the text gets the style that was
      // in force when it was read. This happens for sequences that change nothing too, which is
      // why "ab", erase line, "cd" gives two segments.
      if (!run.empty()) out.push_back(style.to_segment(std::exchange(run, {})));
      std::size_t j = i + 2;
      while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
      // A sequence cut off by the end of the line changes no style, and nothing is kept of it for
      // the next line.
      if (j >= line.size()) return out;
      // The parameters lie between "[" and "m": for "[1;31m" with i at 0, j is 6 and the four
      // characters "1;31" are taken.
      if (line[j] == 'm') style.apply_sgr(parse_sgr_params(line.substr(i + 2, j - i - 2)));
      // When the final character is multibyte, j stands on its lead byte. The loop below skips the
      // continuation bytes, so no broken half is left as text.
      i = j + 1;
      while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xc0) == 0x80) ++i;
      continue;
    }
    run += line[i++];
  }
  if (!run.empty()) out.push_back(style.to_segment(std::move(run)));
  return out;
}

TEST(AnsiDifferential, RandomLinesParseAsTheSimpleParserDoes) {
  // Pieces that meet at every kind of boundary: sequences whole, cut, unknown, long.
  const std::vector<std::string> pieces = {
      "text", " ", "\xc3\xa9", "\xe2\x82\xac", E, E + "[", E + "[m", E + "[0m", E + "[1;31m", E + "[31;1m",
      E + "[38;5;196m", E + "[48;5;300m", E + "[38;2;255;128;0m", E + "[38;2;1;3m", E + "[99999;4m", E + "[;m",
      E + "[K", E + "[?25l", E + "[38:5:1m", E + "[1;", E + "[" + std::string(40, '1') + "m", "m", ";", "9",
      E + "[" + [] {
        std::string p;
        for (int i = 0; i < 50; ++i) p += std::to_string(30 + i % 8) + ";";
        return p;
      }() + "1m",
      E + "[\xc3\xa9x", E + "(B"};
  std::mt19937 rng(7);
  // Neither style is reset between lines, so each line starts from whatever the earlier ones left,
  // in both parsers alike.
  AnsiStyle fast, slow;
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    // A line has 0 to 11 pieces, so empty lines are covered. Keep each piece valid UTF-8, since
    // the dump in the failure message throws on anything else.
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) line += pieces[rng() % pieces.size()];
    auto want = reference_parse(line, slow);
    ASSERT_EQ(parse_ansi_line(line, fast), want) << nlohmann::json(line).dump();
    // Catches a difference the segments cannot show, such as a sequence at the end of a line with
    // no text after it.
    ASSERT_EQ(fast, slow);
  }
}

TEST(LineJson, RandomSegmentsWriteAsTheGeneralWriterDoes) {
  const std::vector<std::string> texts = {"", "plain", "q\"uote", "back\\slash", "\x01\x1f\x7f", "\n\r\t\b\f",
                                          "caf\xc3\xa9 \xe2\x82\xac", E + "lone", "</script>", std::string(300, 'x')};
  // One colour contains a quote, so colours have to be escaped like text.
  const std::vector<Opt> colours = {{}, "#aa0000", "#2b02b02b0", "odd\"colour"};
  std::mt19937 rng(11);
  for (int n = 0; n < 3000; ++n) {
    LineEvent e;
    // Each seventh id lies near the top of the unsigned range, beginning with UINT64_MAX itself at
    // n = 0, which a signed or floating-point conversion would spoil.
    e.line_id = n % 7 == 0 ? UINT64_MAX - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    for (int k = static_cast<int>(rng() % 5); k > 0; --k) {
      StyledSegment s = seg(texts[rng() % texts.size()], colours[rng() % colours.size()],
                            colours[rng() % colours.size()], rng() % 2, rng() % 2, rng() % 2);
      if (rng() % 6 == 0)
        s.interactable = Interactable{"send", "n\"x", {MenuItem{"Look \"n\"", "look n"}, MenuItem{"", ""}}};
      e.segments.push_back(std::move(s));
    }
    // The expected string relies on the segment writer, so the comparison shows agreement between
    // the two writers; the parse below checks separately that the result is valid JSON.
    const std::string want =
        R"({"type":"line","line_id":)" + std::to_string(e.line_id) + R"(,"segments":)" + to_json(e.segments) + "}";
    const std::string got = to_json(OutputEvent{e});
    ASSERT_EQ(got, want);
    ASSERT_NO_THROW((void)nlohmann::json::parse(got));
  }
}

}  // namespace
}  // namespace brimble::telnet
