#include "telnet/styled_segment.hpp"

#include <cstdio>

#include "base/json.hpp"

namespace brimble::telnet {

const std::array<const char*, 16> kPalette = {
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
    "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
};

namespace {

std::string rgb_css(unsigned r, unsigned g, unsigned b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
  return buf;
}

}  // namespace

std::string index_to_css(std::uint16_t n) {
  if (n < 16) return kPalette[n];
  if (n < 232) {
    unsigned c = n - 16u;
    return rgb_css(c / 36 * 51, c % 36 / 6 * 51, c % 6 * 51);
  }
  unsigned v = (10u * n - 2312u) & 0xffffu;
  return rgb_css(v, v, v);
}

std::vector<std::uint16_t> parse_sgr_params(std::string_view text) {
  std::vector<std::uint16_t> out;
  if (text.empty()) {
    out.push_back(0);
    return out;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    // Saturate instead of accumulating: a piece may be thousands of digits long.
    std::uint32_t value = 0;
    bool valid = !piece.empty();
    for (char c : piece) {
      if (c < '0' || c > '9') {
        valid = false;
        break;
      }
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) {
        valid = false;
        break;
      }
    }
    if (valid) out.push_back(static_cast<std::uint16_t>(value));
    start = end + 1;
  }
  return out;
}

void AnsiStyle::apply_sgr(const std::vector<std::uint16_t>& p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    unsigned code = p[i];
    if (code == 0) {
      fg.reset();
      bg.reset();
      bold = italic = underline = false;
    } else if (code == 1) {
      bold = true;
    } else if (code == 3) {
      italic = true;
    } else if (code == 4) {
      underline = true;
    } else if (code == 22) {
      bold = false;
    } else if (code == 23) {
      italic = false;
    } else if (code == 24) {
      underline = false;
    } else if (code >= 30 && code <= 37) {
      fg = kPalette[code - 30 + (bold ? 8 : 0)];
    } else if (code == 39) {
      fg.reset();
    } else if (code >= 40 && code <= 47) {
      bg = kPalette[code - 40];
    } else if (code == 49) {
      bg.reset();
    } else if (code >= 90 && code <= 97) {
      fg = kPalette[code - 82];
    } else if (code >= 100 && code <= 107) {
      bg = kPalette[code - 92];
    } else if (code == 38 || code == 48) {
      std::optional<std::string>& target = code == 38 ? fg : bg;
      if (i + 2 < p.size() && p[i + 1] == 5) {
        target = index_to_css(p[i + 2]);
        i += 2;
      } else if (i + 4 < p.size() && p[i + 1] == 2) {
        target = rgb_css(p[i + 2], p[i + 3], p[i + 4]);
        i += 4;
      }
      // Otherwise only the 38/48 itself is consumed.
    }
  }
}

StyledSegment AnsiStyle::to_segment(std::string text) const {
  StyledSegment s;
  s.text = std::move(text);
  s.fg = fg;
  s.bg = bg;
  s.bold = bold;
  s.italic = italic;
  s.underline = underline;
  return s;
}

namespace {

bool is_param_char(char c) { return (c >= '0' && c <= '9') || c == ';'; }

// Length of the UTF-8 character starting at s[i], so a sequence's final
// character is consumed whole.
std::size_t char_length(std::string_view s, std::size_t i) {
  std::size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xc0) == 0x80) ++n;
  return n;
}

}  // namespace

std::vector<StyledSegment> parse_ansi_line(std::string_view line, AnsiStyle& style) {
  std::vector<StyledSegment> out;
  std::string run;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      if (!run.empty()) {
        out.push_back(style.to_segment(std::move(run)));
        run.clear();
      }
      std::size_t start = i + 2;
      std::size_t j = start;
      while (j < line.size() && is_param_char(line[j])) ++j;
      if (j >= line.size()) break;  // cut off at the end of the line: nothing applies
      if (line[j] == 'm') style.apply_sgr(parse_sgr_params(line.substr(start, j - start)));
      i = j + char_length(line, j);
      continue;
    }
    run += line[i];
    ++i;
  }
  if (!run.empty()) out.push_back(style.to_segment(std::move(run)));
  return out;
}

void write_json(json::Writer& w, const MenuItem& m) {
  w.begin_object();
  w.key("label");
  w.string(m.label);
  w.key("command");
  w.string(m.command);
  w.end_object();
}

void write_json(json::Writer& w, const Interactable& it) {
  w.begin_object();
  w.key("kind");
  w.string(it.kind);
  w.key("name");
  w.string(it.name);
  w.key("menu");
  w.begin_array();
  for (const auto& m : it.menu) write_json(w, m);
  w.end_array();
  w.end_object();
}

namespace {
void optional_string(json::Writer& w, const std::optional<std::string>& v) {
  if (v)
    w.string(*v);
  else
    w.null();
}
}  // namespace

void write_json(json::Writer& w, const StyledSegment& s) {
  w.begin_object();
  w.key("text");
  w.string(s.text);
  w.key("fg");
  optional_string(w, s.fg);
  w.key("bg");
  optional_string(w, s.bg);
  w.key("bold");
  w.boolean(s.bold);
  w.key("italic");
  w.boolean(s.italic);
  w.key("underline");
  w.boolean(s.underline);
  if (s.interactable) {
    w.key("interactable");
    write_json(w, *s.interactable);
  }
  w.end_object();
}

void write_json(json::Writer& w, const std::vector<StyledSegment>& segments) {
  w.begin_array();
  for (const auto& s : segments) write_json(w, s);
  w.end_array();
}

std::string to_json(const StyledSegment& s) {
  json::Writer w;
  write_json(w, s);
  return w.take();
}

std::string to_json(const std::vector<StyledSegment>& segments) {
  json::Writer w;
  write_json(w, segments);
  return w.take();
}

}  // namespace brimble::telnet
