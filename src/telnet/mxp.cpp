#include "telnet/mxp.hpp"

#include <algorithm>
#include <cstdio>

#include "base/unicode.hpp"

namespace brimble::telnet {

namespace {

constexpr char kEsc = '\x1b';

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_quote(char c) { return c == '"' || c == '\''; }

// The four characters "<br>" (any case of b and r) at s[i].
bool is_br(std::string_view s, std::size_t i) {
  return i + 3 < s.size() && s[i] == '<' && (s[i + 1] | 0x20) == 'b' && (s[i + 2] | 0x20) == 'r' && s[i + 3] == '>';
}

// After the ESC at s[i]: "[" and everything up to and including the next ASCII letter
// (the rest when there is none), or the ESC alone.
std::size_t skip_escape(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || s[i + 1] != '[') return i + 1;
  std::size_t j = i + 2;
  while (j < s.size() && !is_ascii_letter(s[j])) ++j;
  return j < s.size() ? j + 1 : s.size();
}

// Byte length of the white-space character at s[i], 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return unicode::is_white_space(c) ? 1 : 0;
  if (c == 0xC2 && i + 1 < s.size()) return (b(i + 1) == 0x85 || b(i + 1) == 0xA0) ? 2 : 0;
  if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
    char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | char32_t(b(i + 2) & 0x3F);
    return unicode::is_white_space(cp) ? 3 : 0;
  }
  return 0;
}

std::size_t find_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (white_space_at(s, i)) return i;
  return std::string_view::npos;
}

// Split at runs of white space, empty pieces dropped, joined with single spaces.
std::string normalize_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t w = white_space_at(s, i)) {
      gap = true;
      i += w;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += s[i++];
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::to_lower(s);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The first character upper-cased (it may become several), the rest unchanged.
std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) {
    std::string out(s);
    if (c >= 'a' && c <= 'z') out[0] = static_cast<char>(c - 32);
    return out;
  }
  std::size_t n = 1;
  while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return unicode::to_upper(s.substr(0, n)) + std::string(s.substr(n));
}

// Every `what` in `s` replaced by `with`, in one pass. False when the result would pass `limit`.
bool replace_all(std::string_view s, std::string_view what, std::string_view with, std::size_t limit,
                 std::string& out) {
  out.clear();
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(what, at)) != std::string_view::npos; at = hit + what.size()) {
    if (out.size() + (hit - at) + with.size() > limit) return false;
    out.append(s.substr(at, hit - at));
    out.append(with);
  }
  if (out.size() + (s.size() - at) > limit) return false;
  out.append(s.substr(at));
  return true;
}

// "&ob;", then "&text;", replaced by `with` (removed when it is empty).
bool substitute(std::string_view s, std::string_view with, std::size_t limit, std::string& out) {
  std::string step;
  return replace_all(s, "&ob;", with, limit, step) && replace_all(step, "&text;", with, limit, out);
}

// A "<" followed by one of these starts a tag; any other "<" is text.
bool starts_tag(char c) { return is_ascii_letter(c) || c == '/' || c == '!'; }

enum class TagEnd { Closed, LineFeed, DataEnd };

// From s[at] on, inside a tag with `quote` open: moves `at` to the ">" that ends it, or to
// the line feed or the end of the data that comes first. `quote` is left as open there.
TagEnd scan_tag(std::string_view s, std::size_t& at, char& quote) {
  for (; at < s.size(); ++at) {
    const char c = s[at];
    if (c == '\n') return TagEnd::LineFeed;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '>') {
      return TagEnd::Closed;
    }
  }
  return TagEnd::DataEnd;
}

// A tag without its ">" copied as the line parser takes it: escape sequences removed,
// "<br>" inside it (in a quoted value) a space.
void copy_tag(std::string_view tag, std::string& out) {
  out += '<';
  for (std::size_t k = 1; k < tag.size();) {
    if (tag[k] == kEsc) {
      k = skip_escape(tag, k);
    } else if (is_br(tag, k)) {
      if (out.back() != ' ') out += ' ';
      k += 4;
    } else {
      out += tag[k++];
    }
  }
  out += '>';
}

// ESC "[" digits "z" at s[i]: the line mode sequences.
struct ModeSequence {
  enum { None, Mode, Cut } what = None;  // Cut: the data ends before it can tell
  std::size_t end = 0;
  int mode = 0;
};
ModeSequence read_mode(std::string_view s, std::size_t i) {
  constexpr std::size_t kLongest = 12;
  if (i + 1 >= s.size()) return {ModeSequence::Cut};
  if (s[i + 1] != '[') return {};
  std::size_t j = i + 2;
  int n = 0;
  // Any number past the modes means the same to us: it stops growing there, never overflows.
  for (; j < s.size() && j - i < kLongest && s[j] >= '0' && s[j] <= '9'; ++j) n = std::min(n * 10 + (s[j] - '0'), 1000);
  if (j >= s.size()) return {j - i < kLongest ? ModeSequence::Cut : ModeSequence::None};
  if (s[j] != 'z') return {};
  return {ModeSequence::Mode, j + 1, n};
}

void apply_mode(MxpState& st, int n) {
  if (n > 7) return;  // line tags of elements defined with a number: not supported
  if (!st.modes_sent) {
    st.modes_sent = true;
    st.default_mode = MxpMode::Open;
  }
  constexpr MxpMode kModes[] = {MxpMode::Open, MxpMode::Secure, MxpMode::Locked};
  switch (n) {
    case 0:
    case 1:
    case 2: st.line_mode = kModes[n]; break;
    case 3:  // reset
      st.default_mode = st.line_mode = MxpMode::Open;
      st.next_tag_secure = false;
      break;
    case 4: st.next_tag_secure = true; break;
    default: st.default_mode = st.line_mode = kModes[n - 5]; break;  // 5 to 7 lock a mode
  }
}

enum class Carries { Send, Element, Exit, Player };
struct TagKind {
  std::string_view name;
  std::string_view kind;
  Carries carries;
};
constexpr TagKind kTags[] = {
    {"send", "send", Carries::Send},
    {"exit", "exit", Carries::Exit},
    {"talker", "player", Carries::Player},
    {"shopit", "shopitem", Carries::Element},
    {"shopcat", "shopcat", Carries::Element},
    {"livingpopup", "living", Carries::Element},
    {"invobjectpopup", "invobject", Carries::Element},
    {"floorobjectpopup", "object", Carries::Element},
};
constexpr std::string_view kIgnoredPrefixes[] = {"support", "/support", "stat", "version"};

// <!EL name '...definition...'>: stores the text between the first two apostrophes
// after the name.
void define_element(std::string_view tag, MxpState& state) {
  std::size_t ws = find_white_space(tag);
  if (ws == std::string_view::npos) return;
  std::string_view rest = unicode::trim_start(tag.substr(ws));
  std::size_t ws2 = find_white_space(rest);
  std::string_view name = unicode::trim(rest.substr(0, ws2));
  std::string_view body = ws2 == std::string_view::npos ? std::string_view() : rest.substr(ws2);
  std::size_t a = body.find('\'');
  if (name.empty() || a == std::string_view::npos) return;
  std::size_t b = body.find('\'', a + 1);
  if (b == std::string_view::npos || b == a + 1) return;
  std::string key = lower(name);
  auto it = state.elements.find(key);
  std::string_view text = body.substr(a + 1, b - a - 1);
  auto definition = std::make_shared<const MxpDefinition>(MxpDefinition{
      std::string(text), mxp_menu_pieces(mxp_attr(text, "href").value_or(""), mxp_attr(text, "hint").value_or(""))});
  auto bytes_of = [](std::string_view k, const MxpDefinition& d) { return k.size() + d.text.size() + d.menu.bytes(); };
  const std::size_t size = bytes_of(key, *definition);
  const std::size_t freed = it != state.elements.end() ? bytes_of(it->first, *it->second) : 0;
  if (state.definition_bytes - freed + size > kMaxMxpDefinitionBytes ||
      (it == state.elements.end() && state.elements.size() >= kMaxMxpElements)) {
    if (!std::exchange(state.told_definitions_cut, true))
      std::fprintf(stderr, "[mxp] element definitions past %zu names or %zu bytes are dropped\n", kMaxMxpElements,
                   kMaxMxpDefinitionBytes);
    return;
  }
  state.definition_bytes = state.definition_bytes - freed + size;
  if (it != state.elements.end())
    it->second = std::move(definition);
  else
    state.elements.emplace(std::move(key), std::move(definition));
}

class LineParser {
 public:
  LineParser(AnsiStyle& style, MxpState& state) : style_(style), state_(state) {
    out_.reserve(4);  // a coloured line has a few runs: one allocation instead of several
  }

  void run(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
      std::size_t j = i;
      const char lt = released_ ? kEsc : '<';
      while (j < n && s[j] != kEsc && s[j] != lt) ++j;
      buf_.append(s.substr(i, j - i));
      i = j;
      if (i >= n) break;
      if (s[i] == kEsc) {
        if (i + 1 < n && s[i + 1] == '[') {
          // Inside an element the style changes but the element stays one segment.
          if (!open_) flush();
          i = apply_csi(s, i, style_);
        } else {
          buf_ += kEsc;
          ++i;
        }
        continue;
      }
      char quote = 0;
      std::size_t end = i + 1;
      if (end >= n || !starts_tag(s[end]) || scan_tag(s, end, quote) != TagEnd::Closed) {
        // Not a tag, or one that does not end on its line: the "<" is text, and after a
        // tag that does not end so is the rest of the line.
        if (end < n && starts_tag(s[i + 1])) released_ = true;
        buf_ += '<';
        ++i;
        continue;
      }
      tag(s.substr(i + 1, end - i - 1));
      i = end + 1;
    }
    open_.reset();  // an element never closed on its line: its text stays plain
    flush();
    if (menus_.cut && !std::exchange(state_.told_menus_cut, true))
      std::fprintf(stderr,
                   "[mxp] menus past %zu items or %zu bytes on a line, or %zu items or %zu bytes of one element, "
                   "are cut\n",
                   kMaxLineMenuItems, kMaxLineMenuBytes, kMaxMenuItems, kMaxMenuText);
  }

  std::vector<StyledSegment> take() { return std::move(out_); }

 private:
  void flush() {
    if (buf_.empty()) return;
    std::string text = buf_.find('&') == std::string::npos ? std::move(buf_) : mxp_decode_entities(buf_);
    out_.push_back(style_.to_segment(std::move(text)));
    buf_.clear();
  }

  void tag(std::string_view raw) {
    std::string_view t = unicode::trim(raw);
    std::string l = lower(t);
    if (l.size() >= 3 && l.starts_with("!el")) return define_element(t, state_);
    if (l.starts_with('!')) return;
    for (auto p : kIgnoredPrefixes)
      if (l.starts_with(p)) return;
    if (l.starts_with('/')) {
      if (open_ && unicode::trim(std::string_view(l).substr(1)) == open_->name)
        mxp_close(out_, buf_, style_, open_, menus_);
      return;
    }
    std::string_view name = std::string_view(l).substr(0, find_white_space(l));
    const TagKind* kind = nullptr;
    for (const auto& k : kTags)
      if (k.name == name) kind = &k;
    if (!kind) return;  // formatting and other tags have no effect
    flush();
    OpenTag open{kind->kind, kind->name, MxpExitOpen{}};
    switch (kind->carries) {
      case Carries::Send:
        open.open = MxpSendOpen{mxp_menu_pieces(mxp_attr(t, "href").value_or(""), mxp_attr(t, "hint").value_or(""))};
        break;
      case Carries::Element: {
        auto it = state_.elements.find(kind->name);
        open.open = MxpElementOpen{it != state_.elements.end() ? it->second : nullptr};
        break;
      }
      case Carries::Exit: break;
      case Carries::Player: open.open = MxpPlayerOpen{}; break;
    }
    open_ = std::move(open);
  }

  AnsiStyle& style_;
  MxpState& state_;
  std::vector<StyledSegment> out_;
  std::string buf_;
  std::optional<OpenTag> open_;
  MenuBudget menus_;
  bool released_ = false;  // a tag did not end on the line: the rest is text
};

// Bytes of a text in JSON, quotes included.
std::size_t json_size(std::string_view s) {
  std::size_t n = s.size() + 2;
  for (unsigned char c : s)
    if (c == '"' || c == '\\')
      n += 1;
    else if (c < 0x20)
      n += 5;
  return n;
}
constexpr std::size_t kMenuItemJson = sizeof(R"({"label":,"command":},)") - 1;

// The "|"-separated pieces of a text, one by one.
struct Splitter {
  std::string_view rest;
  bool done = false;
  std::string_view next() {
    const std::size_t bar = rest.find('|');
    std::string_view piece = rest.substr(0, bar);
    if (bar == std::string_view::npos) {
      done = true;
      rest = {};
    } else {
      rest.remove_prefix(bar + 1);
    }
    return piece;
  }
};

}  // namespace

std::string MxpState::prepare_chunk(std::string_view text) {
  // A held tag is scanned once: the scan goes on from its end, inside it.
  std::string joined;
  std::string_view d = text;
  std::size_t resume = 0;
  char resume_quote = 0;
  if (!pending_chunk.empty()) {
    joined = std::move(pending_chunk);
    pending_chunk.clear();
    resume = joined.size();
    resume_quote = pending_chunk_quote;
    joined.append(text);
    d = joined;
  }
  pending_chunk_quote = 0;
  std::string out;
  out.reserve(d.size() + 16);
  auto hold = [&](std::size_t from, char quote) {
    if (from == 0 && !joined.empty())
      pending_chunk = std::move(joined);  // the same tag goes on: no copy
    else
      pending_chunk.assign(d.substr(from));
    pending_chunk_quote = quote;
    return std::move(out);
  };
  // A tag ran into the end of its line: every later "<" of that line is text.
  bool rest_is_text = false;
  for (std::size_t i = 0; i < d.size();) {
    const bool locked = line_mode == MxpMode::Locked;
    std::size_t j = i;
    while (j < d.size() && d[j] != '<' && d[j] != '\n' && d[j] != kEsc && !(locked && d[j] == '&')) ++j;
    out.append(d.substr(i, j - i));
    i = j;
    if (i >= d.size()) break;
    const char c = d[i];
    if (c == '\n') {
      out += '\n';
      line_mode = default_mode;
      next_tag_secure = rest_is_text = false;
      ++i;
      continue;
    }
    if (c == '&') {
      out += "&amp;";
      ++i;
      continue;
    }
    if (c == kEsc) {
      const ModeSequence m = read_mode(d, i);
      if (m.what == ModeSequence::Cut) return hold(i, 0);
      if (m.what == ModeSequence::Mode) {
        apply_mode(*this, m.mode);
        i = m.end;
      } else {
        out += kEsc;
        ++i;
      }
      continue;
    }
    // A "<".
    if (!locked && !rest_is_text && i + 1 >= d.size()) return hold(i, 0);
    if (locked || rest_is_text || !starts_tag(d[i + 1])) {
      out += "&lt;";
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    char quote = 0;
    if (i == 0 && resume > 1) {
      end = resume;
      quote = resume_quote;
    }
    const TagEnd how = scan_tag(d, end, quote);
    if (how == TagEnd::DataEnd && d.size() - i <= kMaxMxpPending) return hold(i, quote);
    if (how != TagEnd::Closed) {
      rest_is_text = true;
      out += "&lt;";
      ++i;
      continue;
    }
    const bool allowed = line_mode == MxpMode::Secure || next_tag_secure;
    next_tag_secure = false;
    if (end == i + 3 && is_br(d, i))
      out += '\n';  // a line break that keeps the line's mode
    else if (allowed)
      copy_tag(d.substr(i, end - i), out);
    i = end + 1;
  }
  return out;
}

std::vector<StyledSegment> parse_mxp_line(std::string_view line, AnsiStyle& style, MxpState& state) {
  LineParser parser(style, state);
  parser.run(line);
  return parser.take();
}

void mxp_close(std::vector<StyledSegment>& result, std::string& buffer, const AnsiStyle& style,
               std::optional<OpenTag>& open, MenuBudget& budget) {
  if (!open) return;
  OpenTag tag = std::move(*open);
  open.reset();
  std::string text = mxp_decode_entities(buffer);
  buffer.clear();
  std::string name = mxp_sanitize(text);
  std::vector<MenuItem> menu;
  if (auto* send = std::get_if<MxpSendOpen>(&tag.open)) {
    menu = mxp_build_menu(send->menu, name, kMaxMenuText, budget);
  } else if (auto* element = std::get_if<MxpElementOpen>(&tag.open)) {
    if (element->definition) menu = mxp_build_menu(element->definition->menu, name, kMaxMenuText, budget);
  } else if (std::holds_alternative<MxpExitOpen>(tag.open)) {
    const std::size_t json = 2 * json_size(name) + kMenuItemJson;
    if (budget.items > 0 && json <= budget.bytes && 2 * name.size() <= kMaxMenuText) {
      --budget.items;
      budget.bytes -= json;
      menu.push_back({name, name});
    } else {
      budget.cut = true;
    }
  }
  StyledSegment seg = style.to_segment(std::move(text));
  seg.interactable = Interactable{std::string(tag.kind), std::move(name), std::move(menu)};
  result.push_back(std::move(seg));
}

std::size_t MenuPieces::bytes() const {
  std::size_t n = 0;
  for (const auto& [command, hint] : items) n += command.size() + hint.size();
  return n;
}

MenuPieces mxp_menu_pieces(std::string_view href, std::string_view hint) {
  // The first hint then describes the element itself.
  const auto bars = [](std::string_view s) { return std::count(s.begin(), s.end(), '|'); };
  const bool labels_from_hints = bars(hint) == bars(href) + 1;
  Splitter commands{href}, hints{hint};
  if (labels_from_hints) hints.next();
  MenuPieces out;
  while (!commands.done && out.items.size() < kMaxMenuItems) {
    std::string piece = mxp_sanitize(commands.next());
    std::string label = labels_from_hints ? mxp_sanitize(hints.next()) : std::string();
    if (!piece.empty()) out.items.emplace_back(std::move(piece), std::move(label));
  }
  out.cut = !commands.done;
  return out;
}

std::vector<MenuItem> mxp_build_menu(std::string_view href, std::string_view hint, std::string_view name,
                                     std::size_t max_text) {
  MenuBudget unbounded{kMaxMenuItems, std::string::npos};
  return mxp_build_menu(mxp_menu_pieces(href, hint), name, max_text, unbounded);
}

std::vector<MenuItem> mxp_build_menu(const MenuPieces& pieces, std::string_view name, std::size_t max_text,
                                     MenuBudget& budget) {
  std::vector<MenuItem> menu;
  std::size_t used = 0;
  std::string step, candidate;
  budget.cut = budget.cut || pieces.cut;
  for (const auto& [piece, hint] : pieces.items) {
    // What is read counts as well as what is made: a long piece that yields nothing must
    // not be read again for every element of the line.
    const std::size_t read = piece.size() + hint.size();
    if (budget.items == 0 || read > budget.bytes) {
      budget.cut = true;
      break;
    }
    budget.bytes -= read;
    const std::size_t room = std::min(max_text - used, budget.bytes);
    if (!substitute(piece, name, room, step)) {
      budget.cut = true;
      break;
    }
    std::string command = normalize_white_space(step);
    if (command.empty()) continue;
    if (!hint.empty()) {
      if (!substitute(hint, name, room, candidate)) {
        budget.cut = true;
        break;
      }
    } else {
      substitute(piece, "", std::string::npos, step);
      candidate = normalize_white_space(step);
    }
    std::string_view trimmed = unicode::trim(candidate);
    std::string label = trimmed.empty() ? command : upper_first(trimmed);
    const std::size_t json = json_size(label) + json_size(command) + kMenuItemJson;
    if (label.size() + command.size() > max_text - used || json > budget.bytes) {
      budget.cut = true;
      break;
    }
    used += label.size() + command.size();
    budget.bytes -= json;
    --budget.items;
    menu.push_back({std::move(label), std::move(command)});
  }
  return menu;
}

std::optional<std::string_view> mxp_attr(std::string_view tag, std::string_view name) {
  // The lower-cased text keeps byte positions, so a search ignoring ASCII case finds the
  // same place; no other character lower-cases into the ASCII of an attribute name.
  auto matches = [&](std::size_t at) {
    for (std::size_t k = 0; k < name.size(); ++k) {
      char c = tag[at + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != name[k]) return false;
    }
    return tag[at + name.size()] == '=';
  };
  std::size_t at = 0;
  for (; at + name.size() < tag.size(); ++at)
    if (matches(at)) break;
  if (at + name.size() >= tag.size()) return std::nullopt;
  std::string_view rest = unicode::trim_start(tag.substr(at + name.size() + 1));
  if (rest.empty()) return rest;
  if (rest[0] == '"') {
    std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return rest.substr(1, close - 1);
  }
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '>' && !white_space_at(rest, end)) ++end;
  return rest.substr(0, end);
}

std::string mxp_sanitize(std::string_view s) {
  std::string tmp;
  tmp.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == kEsc) {
      i = skip_escape(s, i);
      tmp += ' ';
    } else if (c == '<') {
      std::size_t gt = s.find('>', i + 1);
      i = gt == std::string_view::npos ? s.size() : gt + 1;
      tmp += ' ';
    } else {
      tmp += c;
      ++i;
    }
  }
  return normalize_white_space(tmp);
}

std::string mxp_decode_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  std::string cur(text), next;
  for (auto [entity, ch] : kEntities) {
    replace_all(cur, entity, ch, std::string::npos, next);
    cur.swap(next);
  }
  return cur;
}

}  // namespace brimble::telnet
