#pragma once
// A batch of events travels to the page as one JSON text, the argument of one constant
// function, never as script source: the page's engine compiles and keeps every distinct
// source it runs, and a flood would make each batch a new one.
#include <glib.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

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
// spends on it, and most of a line's JSON is the same keys and default styles. The
// batch holds `[name,0,line_id,text,fg,bg,flags,...]`, flags bold 1, italic 2 and
// underline 4; the page's bridge makes the payload again, key for key. A colour is
// null, its text, or its place in the batch's colour table: a batch that uses one
// begins with `[0,colour,...]`, so place 1 is the first colour.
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
  bool colour(std::string_view& out) {
    if (take("null")) {
      out = "null";
      return true;
    }
    return string(out);
  }
  bool boolean(bool& out) {
    if (take("true")) return out = true;
    if (take("false")) return !(out = false);
    return false;
  }
};
}  // namespace short_line_detail

// The colours of one batch's short lines; views into the batch's payloads.
struct ShortColours {
  static constexpr std::size_t kMax = 64;  // past these, colours are written out
  std::vector<std::string_view> list;

  void put(std::string& out, std::string_view colour) {
    std::size_t k = 0;
    if (colour != "null")
      while (k < list.size() && list[k] != colour) ++k;
    if (colour == "null" || k == kMax) {
      out.append(colour);
      return;
    }
    if (k == list.size()) list.push_back(colour);
    char n[8];
    out.append(n, std::to_chars(n, n + sizeof n, k + 1).ptr);
  }

  // The batch's first entry, `[0,colour,...]`, or nothing without colours.
  void put_table(std::string& out) const {
    if (list.empty()) return;
    out += "[0";
    for (auto c : list) {
      out += ',';
      out.append(c);
    }
    out += ']';
  }
};

// Appends `,0,id,...` for a line payload of exactly the form the backend writes and
// answers true; anything else (links, another shape) answers false, `out` as it was.
inline bool append_short_line(std::string& out, std::string_view body, ShortColours& colours) {
  short_line_detail::Scan p{body};
  const std::size_t mark = out.size();
  auto fail = [&] {
    out.resize(mark);
    return false;
  };
  if (!p.take(R"({"type":"line","line_id":)")) return false;
  std::size_t id = p.i;
  while (p.i < body.size() && body[p.i] >= '0' && body[p.i] <= '9') ++p.i;
  if (p.i == id || p.i - id > 20) return false;
  out += ",0,";
  out.append(body.substr(id, p.i - id));
  if (!p.take(R"(,"segments":[)")) return fail();
  if (p.take("]}")) return p.i == body.size() || fail();
  for (;;) {
    std::string_view text, fg, bg;
    bool bold, italic, underline;
    if (!p.take(R"({"text":)") || !p.string(text) || !p.take(R"(,"fg":)") || !p.colour(fg) ||
        !p.take(R"(,"bg":)") || !p.colour(bg) || !p.take(R"(,"bold":)") || !p.boolean(bold) ||
        !p.take(R"(,"italic":)") || !p.boolean(italic) || !p.take(R"(,"underline":)") ||
        !p.boolean(underline) || !p.take("}"))
      return fail();
    out += ',';
    out.append(text);
    out += ',';
    colours.put(out, fg);
    out += ',';
    colours.put(out, bg);
    out += ',';
    out += char('0' + (bold ? 1 : 0) + (italic ? 2 : 0) + (underline ? 4 : 0));
    if (p.take(",")) continue;
    if (p.take("]}") && p.i == body.size()) return true;
    return fail();
  }
}

}  // namespace brimble::shell
