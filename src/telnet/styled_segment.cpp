/*
 * Turns lines of game text with ANSI escape sequences into runs of equally styled text, and writes
 * those runs as JSON. parse_ansi_line cuts a line at its sequences and hands each to apply_csi,
 * which reads the parameters and lets AnsiStyle::apply_sgr change the style; to_segment then
 * stamps that style on the next run. The AnsiStyle belongs to the caller and carries over, so
 * lines have to be parsed in their order of arrival. Colours are kept as finished CSS text, so the
 * JSON side needs to know nothing of indices.
 */
#include "telnet/styled_segment.hpp"

#include <charconv>
#include <cstring>
#include <span>

#include "base/json.hpp"

namespace brimble::telnet {

// The order matters: apply_sgr adds 8 to a normal colour's index to reach its bright form, and
// computed_css uses the first 16 indices as they are.
const std::array<const char*, 16> kPalette = {
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
    "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
};

namespace {

void put_hex(std::string& out, unsigned v) {
  static const char* hex = "0123456789abcdef";
  if (v < 256) {
    out += hex[v >> 4];
    out += hex[v & 15];
    return;
  }
  // Past 255 the text takes as many digits as it needs, as "%02x" would.
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

std::string rgb_css(unsigned r, unsigned g, unsigned b) {
  std::string out;
  out.reserve(7);
  out += '#';
  put_hex(out, r);
  put_hex(out, g);
  put_hex(out, b);
  return out;
}

std::string computed_css(std::uint16_t n) {
  if (n < 16) return kPalette[n];
  if (n < 232) {
    // 16 to 231 form a 6 x 6 x 6 cube with channel steps of 51: 208 gives c = 192, so levels 5, 2
    // and 0, and "#ff6600".
    unsigned c = n - 16u;
    return rgb_css(c / 36 * 51, c % 36 / 6 * 51, c % 6 * 51);
  }
  // n is at least 232 here, so the subtraction cannot go below zero: 232 gives 8 and "#080808",
  // 255 gives 238 and "#eeeeee". Larger indices continue the ramp, cut to 16 bits: 300 gives 688
  // and "#2b02b02b0".
  unsigned v = (10u * n - 2312u) & 0xffffu;
  return rgb_css(v, v, v);
}

// The 256 indices that lines use, computed once; each text fits a string's inline room.
const std::array<std::string, 256>& css_table() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (unsigned i = 0; i < 256; ++i) t[i] = computed_css(static_cast<std::uint16_t>(i));
    return t;
  }();
  return table;
}

// Calls `push` with each parameter of one sequence's parameter text.
template <class Push>
void for_each_sgr_param(std::string_view text, Push&& push) {
  // A bare ESC[m means the same as ESC[0m, a reset.
  if (text.empty()) {
    push(std::uint16_t{0});
    return;
  }
  std::size_t start = 0;
  // "<=" lets a trailing ';' yield one last empty piece, which is then dropped; start = end + 1
  // passes the size after the last piece and ends the loop. "1;;31" pushes 1 and 31.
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
      // Checked after each digit, so value is at most 65535 before the next one and 65535 * 10 + 9
      // stays far inside 32 bits.
      if (value > 65535) {
        valid = false;
        break;
      }
    }
    if (valid) push(static_cast<std::uint16_t>(value));
    start = end + 1;
  }
}

// A sequence's parameters without a heap allocation unless there are very many.
class SgrParams {
 public:
  void push(std::uint16_t v) {
    if (n_ < inline_.size()) {
      inline_[n_++] = v;
      return;
    }
    // The 33rd parameter moves the first 32 over, so that view() can hand out one contiguous span.
    // From then on spill_ holds the whole list and inline_ is no longer read.
    if (spill_.empty()) spill_.assign(inline_.begin(), inline_.end());
    spill_.push_back(v);
    ++n_;
  }
  // The span points into this object, so it is valid only while the object lives and until the
  // next push.
  std::span<const std::uint16_t> view() const {
    if (n_ <= inline_.size()) return {inline_.data(), n_};
    return spill_;
  }

 private:
  std::array<std::uint16_t, 32> inline_{};
  std::vector<std::uint16_t> spill_;
  std::size_t n_ = 0;
};

}  // namespace

std::string index_to_css(std::uint16_t n) { return n < 256 ? css_table()[n] : computed_css(n); }

std::vector<std::uint16_t> parse_sgr_params(std::string_view text) {
  std::vector<std::uint16_t> out;
  for_each_sgr_param(text, [&](std::uint16_t v) { out.push_back(v); });
  return out;
}

void AnsiStyle::apply_sgr(std::span<const std::uint16_t> p) {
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
      // Bold brightens only a colour chosen while it is on, because the resulting text is stored:
      // "1;31" gives "#ff5555", while "31;1" keeps "#aa0000" and adds bold. Codes 40 to 47 ignore
      // bold.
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
      // 38;5;n takes an index and 38;2;r;g;b three channels. The extra advance of i keeps those
      // arguments from being read as codes of their own: without it the 1 in "38;5;1" would also
      // switch bold on.
      if (i + 2 < p.size() && p[i + 1] == 5) {
        if (p[i + 2] < 256)
          target = css_table()[p[i + 2]];
        else
          target = computed_css(p[i + 2]);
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
  // Starts at 1, so the caller moves forward even when s[i] is a stray continuation byte.
  std::size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xc0) == 0x80) ++n;
  return n;
}

}  // namespace

std::size_t apply_csi(std::string_view s, std::size_t esc, AnsiStyle& style) {
  const std::size_t n = s.size();
  std::size_t start = esc + 2;
  std::size_t j = start;
  while (j < n && is_param_char(s[j])) ++j;
  if (j >= n) return n;  // cut off at the end of the line: nothing applies
  if (s[j] == 'm') {
    SgrParams params;
    for_each_sgr_param(s.substr(start, j - start), [&](std::uint16_t v) { params.push(v); });
    style.apply_sgr(params.view());
  }
  return j + char_length(s, j);
}

std::vector<StyledSegment> parse_ansi_line(std::string_view line, AnsiStyle& style) {
  std::vector<StyledSegment> out;
  out.reserve(4);  // a coloured line has a few runs: one allocation instead of several
  // Runs between sequences are copied whole; a lone ESC stays inside its run.
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    const void* hit = std::memchr(line.data() + i, '\x1b', n - i);
    if (!hit) break;
    std::size_t e = static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
    // Only i moves on, not run, which is what leaves the lone ESC in the text.
    if (e + 1 >= n || line[e + 1] != '[') {
      i = e + 1;
      continue;
    }
    // Must come before apply_csi, since this run still has the old style. The test avoids empty
    // segments between adjacent sequences: "a", ESC[1m, ESC[31m, "b" gives two segments, not
    // three.
    if (e > run) out.push_back(style.to_segment(std::string(line.substr(run, e - run))));
    i = run = apply_csi(line, e, style);
  }
  // Nothing is left over when the line is empty, ends with a sequence or was cut off inside one.
  if (run < n) out.push_back(style.to_segment(std::string(line.substr(run))));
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
  // The key is left out when there is no element, whereas a missing fg or bg is written as null.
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
