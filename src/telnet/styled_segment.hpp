#pragma once
// Runs of styled game text, the per-connection SGR state and the ANSI line parser.
// Texts are UTF-8; the parser only looks at ASCII bytes, so multi-byte characters
// pass through untouched.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimble::json {
class Writer;
}

namespace brimble::telnet {

struct MenuItem {
  std::string label;
  std::string command;
  bool operator==(const MenuItem&) const = default;
};

// The clickable MXP element a segment stands for.
struct Interactable {
  std::string kind;
  std::string name;
  std::vector<MenuItem> menu;
  bool operator==(const Interactable&) const = default;
};

struct StyledSegment {
  std::string text;
  std::optional<std::string> fg;
  std::optional<std::string> bg;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<Interactable> interactable;
  bool operator==(const StyledSegment&) const = default;
};

extern const std::array<const char*, 16> kPalette;

// CSS colour text of a 256-colour index (indices past 255 follow the grey formula).
std::string index_to_css(std::uint16_t n);

// Parameter text of one sequence (digits and ';') to its parameters; "" gives [0],
// empty pieces and pieces above 65535 are dropped.
std::vector<std::uint16_t> parse_sgr_params(std::string_view text);

struct AnsiStyle {
  std::optional<std::string> fg;
  std::optional<std::string> bg;
  bool bold = false;
  bool italic = false;
  bool underline = false;

  void apply_sgr(std::span<const std::uint16_t> params);
  StyledSegment to_segment(std::string text) const;
  bool operator==(const AnsiStyle&) const = default;
};

// The sequence with its ESC at s[esc] and "[" after it: digits and ';' are its parameters,
// the next character ends it and is consumed whole, only "m" applies it. Answers the
// position after it, s.size() when the line ends first.
std::size_t apply_csi(std::string_view s, std::size_t esc, AnsiStyle& style);

// One line (no line break) to its segments; `style` carries over to the next line.
std::vector<StyledSegment> parse_ansi_line(std::string_view line, AnsiStyle& style);

void write_json(json::Writer& w, const MenuItem& m);
void write_json(json::Writer& w, const Interactable& i);
void write_json(json::Writer& w, const StyledSegment& s);
void write_json(json::Writer& w, const std::vector<StyledSegment>& segments);
std::string to_json(const StyledSegment& s);
std::string to_json(const std::vector<StyledSegment>& segments);

}  // namespace brimble::telnet
