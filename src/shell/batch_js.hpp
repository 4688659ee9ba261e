#pragma once
// A batch of events travels to the page as one JSON text, the argument of one constant
// function, never as script source: the page's engine compiles and keeps every distinct
// source it runs, and a flood would make each batch a new one.
#include <glib.h>

#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "telnet/output_event.hpp"

namespace brimble::shell {

// What the page runs for every batch; `batch` is the JSON text. The call ends when
// the page has delivered the batch, which may wait for a frame to be painted.
inline constexpr const char* kDeliverBatchJs =
    "const b = window.__BRIMBLE__; if (b && b.__deliver) return b.__deliver(batch);";

// The page takes only UTF-8 text, and one bad byte must not cost the whole batch:
// whatever is not UTF-8 becomes U+FFFD.
inline void make_valid_utf8(std::string& s) {
  if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return;
  gchar* fixed = g_utf8_make_valid(s.data(), gssize(s.size()));
  s.assign(fixed);
  g_free(fixed);
}

// Game lines travel in a short form: parsing a flood's JSON is most of what the page
// spends on it, and on a machine where fresh memory is dear, most of that is the
// memory for each line's array and each segment's string. Consecutive lines share one
// entry, `[name,1,line...]`, each line `id,text,count,(length,fg,bg,flags)*count`:
// its segments' texts joined into one, each segment's length in UTF-16 units (the
// page's string units), flags bold 1, italic 2 and underline 4. The page's bridge makes
// each payload again, key for key. A colour is null, its text, or its place in the
// batch's colour table: a batch that uses one begins with `[0,colour,...]`, so place 1
// is the first colour.
namespace short_line_detail {
struct Scan {
  std::string_view s;
  std::size_t i = 0;
  bool take(std::string_view lit) {
    if (i > s.size() || s.compare(i, lit.size(), lit) != 0) return false;
    i += lit.size();
    return true;
  }
  // A JSON string from its opening quote, escapes and all.
  bool string(std::string_view& out) {
    if (i >= s.size() || s[i] != '"') return false;
    std::size_t start = i++;
    while (i < s.size()) {
      char c = s[i];
      if (c == '\\') {
        i += 2;
        continue;
      }
      ++i;
      if (c == '"') {
        out = s.substr(start, i - start);
        return true;
      }
    }
    return false;
  }
  // Nothing for null, else the string's text between its quotes.
  bool colour(std::optional<std::string_view>& out) {
    out.reset();
    if (take("null")) return true;
    std::string_view token;
    if (!string(token)) return false;
    out = token.substr(1, token.size() - 2);
    return true;
  }
  bool boolean(bool& out) {
    if (take("true")) return out = true;
    if (take("false")) return !(out = false);
    return false;
  }
};

// The UTF-16 length of a JSON string token's text (quotes included in `token`), or
// -1 when its bytes are not UTF-8: those are mended later, which changes lengths.
inline long utf16_length(std::string_view token) {
  std::string_view in = token.substr(1, token.size() - 2);
  long n = 0;
  bool wide = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b == '\\') {
      i += in[i + 1] == 'u' ? 5 : 1;  // \uXXXX is one unit; a pair is two escapes
      ++n;
    } else if (b < 0x80) {
      ++n;
    } else {
      wide = true;
      if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
    }
  }
  if (wide && !g_utf8_validate(in.data(), gssize(in.size()), nullptr)) return -1;
  return n;
}

inline void put_number(std::string& out, unsigned long v) {
  char n[24];
  out.append(n, std::to_chars(n, n + sizeof n, v).ptr);
}
}  // namespace short_line_detail

// The colours of one batch's short lines, each the text of its JSON string without the
// quotes; views into the batch's events. Looked up by hash: 256-colour and 24-bit
// streams fill the table, and every segment asks twice.
struct ShortColours {
  static constexpr std::size_t kMax = 64;  // past these, colours are written out
  std::vector<std::string_view> list;

  // `colour`: nothing for null.
  void put(std::string& out, std::optional<std::string_view> colour) {
    if (!colour) {
      out += "null";
      return;
    }
    std::size_t at = std::hash<std::string_view>{}(*colour) & (kSlots - 1);
    while (slots_[at] && list[slots_[at] - 1] != *colour) at = (at + 1) & (kSlots - 1);
    if (!slots_[at]) {
      if (list.size() == kMax) {
        put_string(out, *colour);
        return;
      }
      list.push_back(*colour);
      slots_[at] = static_cast<unsigned char>(list.size());
    }
    short_line_detail::put_number(out, slots_[at]);
  }

  // The batch's first entry, `[0,colour,...]`, or nothing without colours.
  void put_table(std::string& out) const {
    if (list.empty()) return;
    out += "[0";
    for (auto c : list) {
      out += ',';
      put_string(out, c);
    }
    out += ']';
  }

 private:
  static void put_string(std::string& out, std::string_view escaped) {
    out += '"';
    out.append(escaped);
    out += '"';
  }
  // Place + 1 of each colour in `list`, 0 for none; at most half full.
  static constexpr std::size_t kSlots = 2 * kMax;
  std::array<unsigned char, kSlots> slots_{};
};

// Appends `,id,text,count,...` for a line payload of exactly the form the backend
// writes and answers true; anything else (links, another shape, text that is not
// UTF-8) answers false, `out` as it was.
inline bool append_short_line(std::string& out, std::string_view body, ShortColours& colours) {
  short_line_detail::Scan p{body};
  if (!p.take(R"({"type":"line","line_id":)")) return false;
  std::size_t id = p.i;
  while (p.i < body.size() && body[p.i] >= '0' && body[p.i] <= '9') ++p.i;
  if (p.i == id || p.i - id > 20) return false;
  std::string_view line_id = body.substr(id, p.i - id);
  if (!p.take(R"(,"segments":[)")) return false;
  struct Seg {
    std::string_view text;
    std::optional<std::string_view> fg, bg;
    long length;
    int flags;
  };
  thread_local std::vector<Seg> segs;
  segs.clear();
  if (!p.take("]}")) {
    for (;;) {
      Seg g;
      bool bold, italic, underline;
      if (!p.take(R"({"text":)") || !p.string(g.text) || !p.take(R"(,"fg":)") || !p.colour(g.fg) ||
          !p.take(R"(,"bg":)") || !p.colour(g.bg) || !p.take(R"(,"bold":)") || !p.boolean(bold) ||
          !p.take(R"(,"italic":)") || !p.boolean(italic) || !p.take(R"(,"underline":)") ||
          !p.boolean(underline) || !p.take("}"))
        return false;
      g.length = short_line_detail::utf16_length(g.text);
      if (g.length < 0) return false;
      g.flags = (bold ? 1 : 0) + (italic ? 2 : 0) + (underline ? 4 : 0);
      segs.push_back(g);
      if (p.take(",")) continue;
      if (p.take("]}")) break;
      return false;
    }
  }
  if (p.i != body.size()) return false;
  out += ',';
  out.append(line_id);
  out += ",\"";
  for (const auto& g : segs) out.append(g.text.substr(1, g.text.size() - 2));
  out += "\",";
  short_line_detail::put_number(out, segs.size());
  for (const auto& g : segs) {
    out += ',';
    short_line_detail::put_number(out, static_cast<unsigned long>(g.length));
    out += ',';
    colours.put(out, g.fg);
    out += ',';
    colours.put(out, g.bg);
    out += ',';
    out += char('0' + g.flags);
  }
  return true;
}

namespace short_line_detail {
// A run's length in UTF-16 units, or -1 when its text is not UTF-8.
inline long text_utf16_length(std::string_view text) {
  long n = 0;
  bool wide = false;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      ++n;
    } else {
      wide = true;
      if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
    }
  }
  if (wide && !unicode::is_valid_utf8(text)) return -1;
  return n;
}
}  // namespace short_line_detail

// The same for a line in parts, written here rather than parsed back from its payload:
// the same text, byte for byte, as append_short_line of its payload.
inline bool append_short_line(std::string& out, const telnet::LineParts& line, ShortColours& colours) {
  thread_local std::vector<long> lengths;
  lengths.clear();
  std::string_view text = line.text;
  std::size_t at = 0;
  for (const auto& r : line.runs) {
    long n = short_line_detail::text_utf16_length(text.substr(at, r.bytes));
    if (n < 0) return false;
    lengths.push_back(n);
    at += r.bytes;
  }
  auto colour = [](const telnet::LineParts::Colour& c) {
    return c.none() ? std::nullopt : std::optional<std::string_view>(c.view());
  };
  out += ',';
  short_line_detail::put_number(out, line.line_id);
  out += ",\"";
  json::escape_into(out, text);
  out += "\",";
  short_line_detail::put_number(out, line.runs.size());
  for (std::size_t k = 0; k < line.runs.size(); ++k) {
    const auto& r = line.runs[k];
    out += ',';
    short_line_detail::put_number(out, static_cast<unsigned long>(lengths[k]));
    out += ',';
    colours.put(out, colour(r.fg));
    out += ',';
    colours.put(out, colour(r.bg));
    out += ',';
    out += char('0' + (r.bold ? 1 : 0) + (r.italic ? 2 : 0) + (r.underline ? 4 : 0));
  }
  return true;
}

// A batch's entries in order: `[name,payload]` each, save that consecutive game lines
// in the short form share one `[name,1,...]`.
class BatchEntries {
 public:
  void reserve(std::size_t n) { entries_.reserve(n); }
  bool empty() const { return entries_.empty(); }

  // `name_json`: the event's name as a JSON string; `body`: its payload's JSON ("" is null).
  void add(std::string_view name, std::string_view name_json, std::string_view body) {
    if (name == kLines && add_short(name_json, [&] { return append_short_line(entries_, body, colours_); })) return;
    add_entry(name_json, body);
  }

  // A game line in parts ("mud-output"), written here.
  void add_line(std::string_view name_json, const telnet::LineParts& line) {
    if (add_short(name_json, [&] { return append_short_line(entries_, line, colours_); })) return;
    add_entry(name_json, telnet::to_json(telnet::line_of(line)));
  }

  // The batch's JSON text: the colour table, if any, then the entries.
  std::string finish() {
    close_run();
    std::string batch;
    batch.reserve(entries_.size() + 16 * colours_.list.size() + 8);
    batch += '[';
    colours_.put_table(batch);
    batch.append(entries_, colours_.list.empty() && !entries_.empty() ? 1 : 0);
    batch += ']';
    return batch;
  }

 private:
  static constexpr std::string_view kLines = "mud-output";
  // The line that `append` writes, in the run of short lines it goes on or begins.
  template <class Append>
  bool add_short(std::string_view name_json, Append&& append) {
    if (in_run_) return append();
    const std::size_t mark = entries_.size();
    entries_ += ",[";
    entries_.append(name_json);
    entries_ += ",1";
    if (append()) return in_run_ = true;
    entries_.resize(mark);
    return false;
  }
  void add_entry(std::string_view name_json, std::string_view body) {
    close_run();
    entries_ += ",[";
    entries_.append(name_json);
    entries_ += ',';
    entries_.append(body.empty() ? std::string_view("null") : body);
    entries_ += ']';
  }
  void close_run() {
    if (!in_run_) return;
    entries_ += ']';
    in_run_ = false;
  }
  std::string entries_;
  ShortColours colours_;
  bool in_run_ = false;
};

}  // namespace brimble::shell
