#include "telnet/mxp.hpp"

#include <algorithm>
#include <cstring>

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

// The first ">" after s[from] outside quotes; a quote is closed only by its own character.
std::size_t find_tag_end(std::string_view s, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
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
      std::string(text), std::string(mxp_attr(text, "href").value_or("")),
      std::string(mxp_attr(text, "hint").value_or(""))});
  if (it != state.elements.end())
    it->second = std::move(definition);
  else if (state.elements.size() < kMaxMxpElements)
    state.elements.emplace(std::move(key), std::move(definition));
}

class LineParser {
 public:
  LineParser(AnsiStyle& style, MxpState& state) : style_(style), state_(state) {}

  std::vector<StyledSegment> run(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
      std::size_t j = i;
      while (j < n && s[j] != kEsc && (released_ || s[j] != '<')) ++j;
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
      std::size_t end = find_tag_end(s, i + 1);
      if (end == std::string_view::npos) {
        if (n - i <= kMaxMxpPending) {
          state_.pending_line.assign(s.substr(i));
          break;
        }
        // Too long to hold: the "<" and the rest of the line are text.
        released_ = true;
        buf_ += '<';
        ++i;
        continue;
      }
      tag(s.substr(i + 1, end - i - 1));
      i = end + 1;
    }
    open_.reset();  // an element never closed on its line: its text stays plain
    flush();
    return std::move(out_);
  }

 private:
  void flush() {
    if (buf_.empty()) return;
    out_.push_back(style_.to_segment(mxp_decode_entities(buf_)));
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
        mxp_close(out_, buf_, style_, open_, menu_budget_);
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
        open.open = MxpSendOpen{std::string(mxp_attr(t, "href").value_or("")),
                                std::string(mxp_attr(t, "hint").value_or(""))};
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
  std::size_t menu_budget_ = kMaxLineMenuText;
  bool released_ = false;  // an unterminated tag too long to hold was released
};

std::size_t menu_text(const std::vector<MenuItem>& menu) {
  std::size_t n = 0;
  for (const auto& m : menu) n += m.label.size() + m.command.size();
  return n;
}

}  // namespace

std::string MxpState::prepare_chunk(std::string_view text) {
  std::string joined;
  std::string_view d = text;
  if (!pending_chunk.empty()) {
    joined = std::move(pending_chunk);
    pending_chunk.clear();
    joined.append(text);
    d = joined;
  }

  // Where the last tag starts, if the data ends inside one. Quotes count everywhere.
  char quote = 0;
  bool in_tag = false;
  std::size_t tag_start = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    char c = d[i];
    if (quote) {
      const void* close = std::memchr(d.data() + i, quote, d.size() - i);
      if (!close) break;
      i = static_cast<std::size_t>(static_cast<const char*>(close) - d.data());
      quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '<') {
      in_tag = true;
      tag_start = i;
    } else if (c == '>') {
      in_tag = false;
    }
  }
  std::size_t end = d.size();
  bool released = false;
  if (in_tag) {
    if (d.size() - tag_start <= kMaxMxpPending) {
      pending_chunk.assign(d.substr(tag_start));
      end = tag_start;
    } else {
      released = true;  // that "<" goes out as an entity, so the line parser shows it
    }
  }

  std::string out;
  out.reserve(end + 16);
  bool inside = false;
  quote = 0;
  for (std::size_t i = 0; i < end;) {
    if (!inside) {
      const void* lt = std::memchr(d.data() + i, '<', end - i);
      std::size_t j = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - d.data()) : end;
      out.append(d.substr(i, j - i));
      i = j;
      if (i >= end) break;
      if (released && i == tag_start) {
        out += "&lt;";
        ++i;
      } else if (is_br(d.substr(0, end), i)) {
        out += '\n';
        i += 4;
      } else {
        out += '<';
        ++i;
        inside = true;
        quote = 0;
      }
      continue;
    }
    char c = d[i];
    if (c == kEsc) {
      i = std::min(skip_escape(d.substr(0, end), i), end);
      continue;
    }
    if (is_br(d.substr(0, end), i)) {
      if (out.empty() || out.back() != ' ') out += ' ';
      i += 4;
      continue;
    }
    out += c;
    ++i;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '>') {
      inside = false;
    }
  }
  return out;
}

std::vector<StyledSegment> parse_mxp_line(std::string_view line, AnsiStyle& style, MxpState& state) {
  std::string joined;
  std::string_view s = line;
  if (!state.pending_line.empty()) {
    joined = std::move(state.pending_line);
    state.pending_line.clear();
    joined.append(line);
    s = joined;
  }
  return LineParser(style, state).run(s);
}

void mxp_close(std::vector<StyledSegment>& result, std::string& buffer, const AnsiStyle& style,
               std::optional<OpenTag>& open, std::size_t& menu_budget) {
  if (!open) return;
  OpenTag tag = std::move(*open);
  open.reset();
  std::string text = mxp_decode_entities(buffer);
  buffer.clear();
  std::string name = mxp_sanitize(text);
  const std::size_t limit = std::min(kMaxMenuText, menu_budget);
  std::vector<MenuItem> menu;
  if (auto* send = std::get_if<MxpSendOpen>(&tag.open)) {
    menu = mxp_build_menu(send->href, send->hint, name, limit);
  } else if (auto* element = std::get_if<MxpElementOpen>(&tag.open)) {
    if (element->definition) menu = mxp_build_menu(element->definition->href, element->definition->hint, name, limit);
  } else if (std::holds_alternative<MxpExitOpen>(tag.open)) {
    if (2 * name.size() <= limit) menu.push_back({name, name});
  }
  menu_budget -= std::min(menu_budget, menu_text(menu));
  StyledSegment seg = style.to_segment(std::move(text));
  seg.interactable = Interactable{std::string(tag.kind), std::move(name), std::move(menu)};
  result.push_back(std::move(seg));
}

std::vector<MenuItem> mxp_build_menu(std::string_view href, std::string_view hint, std::string_view name,
                                     std::size_t max_text) {
  if (max_text == 0) return {};
  auto pieces = [](std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
      std::size_t bar = s.find('|', at);
      out.push_back(s.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
      if (bar == std::string_view::npos) return out;
      at = bar + 1;
    }
  };
  const std::vector<std::string_view> commands = pieces(href);
  const std::vector<std::string_view> hints = pieces(hint);
  // The first hint then describes the element itself.
  const bool labels_from_hints = hints.size() == commands.size() + 1;

  std::vector<MenuItem> menu;
  std::size_t used = 0;
  std::string step;
  for (std::size_t i = 0; i < commands.size() && menu.size() < kMaxMenuItems; ++i) {
    const std::size_t room = max_text - used;
    std::string piece = mxp_sanitize(commands[i]);
    if (!substitute(piece, name, room, step)) break;
    std::string command = normalize_white_space(step);
    if (command.empty()) continue;
    std::string candidate;
    std::string h = labels_from_hints ? mxp_sanitize(hints[i + 1]) : std::string();
    if (!h.empty()) {
      if (!substitute(h, name, room, candidate)) break;
    } else {
      substitute(piece, "", std::string::npos, step);
      candidate = normalize_white_space(step);
    }
    std::string_view trimmed = unicode::trim(candidate);
    std::string label = trimmed.empty() ? command : upper_first(trimmed);
    if (label.size() + command.size() > room) break;
    used += label.size() + command.size();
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
