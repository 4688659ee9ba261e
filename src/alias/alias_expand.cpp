/*
 * Turns a command into the text of the first enabled alias that matches it, and repeats this on
 * the result until nothing changes or a limit is reached. Plain aliases compare the first word
 * without regard to ASCII case and fill "$" placeholders from the words after it; regex aliases
 * take their captures from a search. expand_into drives the recursion through Expansion, which
 * calls expand_within, splits the text at ";" and runs each piece one level deeper. Its limits on
 * depth, steps, bytes and commands keep aliases that call each other finite.
 */
#include <algorithm>
#include <cstdio>
#include <charconv>
#include <optional>

#include "alias/alias.hpp"
#include "base/unicode.hpp"
#include "trigger/trigger.hpp"

namespace brimble {

namespace {

// Length of the UTF-8 sequence that starts with `c` (1 for a stray byte).
std::size_t seq_len(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Needs i < s.size(). The lead byte gives the length, cut at the end of the view so that a
// truncated sequence is not read past it. For the bytes C3 A9, len is 2: C3 & 1F is 3, and (3 <<
// 6) | 29 is U+00E9.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  len = std::min(seq_len(b(i)), s.size() - i);
  if (len == 1) return b(i);
  char32_t cp = b(i) & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return cp;
}

// The rest split at runs of white space.
std::vector<std::string_view> split_words(std::string_view rest) {
  std::vector<std::string_view> words;
  // start is npos while no word is open, so a run of white space yields no empty words.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < rest.size()) {
    std::size_t len;
    char32_t cp = decode_at(rest, i, len);
    if (unicode::is_white_space(cp)) {
      if (start != std::string_view::npos) words.push_back(rest.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(rest.substr(start));
  return words;
}

// Decimal digits, optionally after "+", that fit 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The views point into the caller's command, so a Params must not outlive it.
struct Params {
  std::string_view keyword;
  std::string_view rest;
  std::string_view trimmed_rest;
  std::vector<std::string_view> words;
  // fill stops once its text is longer than this.
  std::size_t max_size = std::string::npos;

  // Word n (1-based), or nothing outside 1..count.
  std::optional<std::string_view> word(std::uint64_t n) const {
    if (n == 0 || n > words.size()) return std::nullopt;
    return words[n - 1];
  }

  std::string fill(std::string_view exp) const;
  std::string brace(std::string_view inner) const;
};

// Resolves the inside of "${...}". The order of the forms matters because they overlap, and one
// whose head is not a number falls through to the next: in "1:a-b" the text before "-" is "1:a",
// so it is read as word 1 with the default "a-b". What fits no form gives empty text.
std::string Params::brace(std::string_view inner) const {
  if (inner.starts_with("if")) {
    std::string_view after = inner.substr(2);
    std::size_t n = 0;
    while (n < after.size() && is_digit(after[n])) ++n;
    auto num = number(after.substr(0, n));
    if (n == 0 || !num || n >= after.size() || after[n] != ':') return {};
    std::string_view branches = after.substr(n + 1);
    // The first ":" ends the then text, and without one the else text is empty. With a single
    // word, "if2:a:b" gives "b".
    std::size_t colon = branches.find(':');
    std::string_view then_text = branches.substr(0, colon);
    std::string_view else_text = colon == std::string_view::npos ? std::string_view() : branches.substr(colon + 1);
    // The chosen branch is filled in turn, so it may hold "$1" or "$*". It cannot hold a complete
    // "${...}", because the outer placeholder already ended at the first "}".
    return fill(word(*num) ? then_text : else_text);
  }
  if (inner.starts_with("*:")) return std::string(trimmed_rest.empty() ? inner.substr(2) : trimmed_rest);
  if (inner == "*") return std::string(trimmed_rest);
  if (std::size_t dash = inner.find('-'); dash != std::string_view::npos) {
    if (auto n = number(inner.substr(0, dash))) {
      // An end that is missing or not a number means the last word, and one too large is clipped:
      // with three words, "2-" and "2-9" both give words 2 and 3.
      std::uint64_t m = number(inner.substr(dash + 1)).value_or(words.size());
      m = std::min<std::uint64_t>(m, words.size());
      if (*n == 0 || *n > words.size() || m < *n) return {};
      std::string out;
      for (std::uint64_t k = *n; k <= m; ++k) {
        // Words are joined by one space whatever stood between them, while "$*" keeps the spacing
        // as typed.
        if (k > *n) out += ' ';
        out += words[k - 1];
      }
      return out;
    }
  }
  if (std::size_t colon = inner.find(':'); colon != std::string_view::npos) {
    if (auto n = number(inner.substr(0, colon))) {
      if (auto w = word(*n)) return std::string(*w);
      return std::string(inner.substr(colon + 1));
    }
  }
  if (auto n = number(inner)) {
    if (auto w = word(*n)) return std::string(*w);
  }
  return {};
}

std::string Params::fill(std::string_view exp) const {
  std::string out;
  std::size_t i = 0;
  // A "$" right after "$*" or a numbered placeholder closes it and is dropped.
  auto drop_closing_dollar = [&] {
    if (i < exp.size() && exp[i] == '$') ++i;
  };
  // The size is checked before each step, so the text can end up longer than max_size by what the
  // last step added. expand_within measures it again and refuses it.
  while (i < exp.size() && out.size() <= max_size) {
    char c = exp[i];
    if (c != '$' || i + 1 >= exp.size()) {
      out += c;
      ++i;
      continue;
    }
    char next = exp[i + 1];
    if (next == '$') {
      out += '$';
      i += 2;
    } else if (next == '*') {
      out += trimmed_rest;
      i += 2;
      drop_closing_dollar();
    } else if (is_digit(next)) {
      std::uint64_t n = static_cast<std::uint64_t>(next - '0');
      i += 2;
      // At most two digits belong to the number: "$123" is word 12 followed by a plain "3".
      if (i < exp.size() && is_digit(exp[i])) n = n * 10 + static_cast<std::uint64_t>(exp[i++] - '0');
      if (n == 0)
        out += keyword;
      else if (auto w = word(n))
        out += *w;
      drop_closing_dollar();
    } else if (next == '{') {
      std::size_t close = exp.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += '$';  // no placeholder: the "{" is read as usual
        ++i;
        continue;
      }
      out += brace(exp.substr(i + 2, close - (i + 2)));
      i = close + 1;
    } else {
      out += '$';
      ++i;
    }
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Decides whether the arguments are placed by fill or appended after the expansion. "$$" is
// stepped over as a pair, as in fill, so its second "$" cannot start a placeholder.
bool has_placeholder(std::string_view exp) {
  for (std::size_t i = 0; i + 1 < exp.size(); ++i) {
    if (exp[i] != '$') continue;
    char n = exp[i + 1];
    if (n == '$') {
      ++i;
    } else if (n == '*' || n == '{' || is_digit(n)) {
      return true;
    }
  }
  return false;
}

// A regex alias sees a command as the player would: without the marks of the game text
// in it. The groups are taken back to the marked command, so the marks go on with them
// (a mark right before a group's first character goes with the group).
Regex::Outcome find_unmarked(const Regex& re, std::string_view cmd, std::vector<Regex::Group>& groups) {
  if (cmd.find(kGameTextMark) == std::string_view::npos) return re.find(cmd, false, &groups);
  std::string plain;
  std::vector<std::size_t> at;  // where each byte of `plain`, with its marks, begins in `cmd`; then the end
  std::size_t mark_run = std::string_view::npos;
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    if (cmd[i] == kGameTextMark) {
      if (mark_run == std::string_view::npos) mark_run = i;
      continue;
    }
    // A mark between "a" and "b" gives plain "ab" and at {0, 1, 3}. A group on "b" is 1..2 in
    // plain and becomes 1..3 in cmd, mark included; one on "a" stays 0..1.
    at.push_back(mark_run == std::string_view::npos ? i : mark_run);
    plain += cmd[i];
    mark_run = std::string_view::npos;
  }
  // A group that ends with the last byte has an end offset equal to plain.size(), which needs an
  // entry too.
  at.push_back(cmd.size());
  auto outcome = re.find(plain, false, &groups);
  for (auto& g : groups)
    if (g) g = std::make_pair(at[g->first], at[g->second]);
  return outcome;
}

}  // namespace

std::string expand_plain_params(std::string_view keyword, std::string_view rest, std::string_view expansion) {
  Params p{keyword, rest, unicode::trim(rest), split_words(rest)};
  return p.fill(expansion);
}

// The dereference relies on npos being a limit that no text can exceed.
std::string AliasEngine::expand(std::string_view command) const {
  return *expand_within(command, std::string::npos);
}

// The first match wins, so the order of the list is the priority. An empty result means the text
// would be longer than max_bytes. A command that no alias matches comes back exactly as given,
// untrimmed and whatever its size, so callers detect "no alias" by comparing.
std::optional<std::string> AliasEngine::expand_within(std::string_view command, std::size_t max_bytes) const {
  auto within = [&](std::string text) -> std::optional<std::string> {
    if (text.size() > max_bytes) return std::nullopt;
    return text;
  };
  std::string_view cmd = unicode::trim(command);
  if (cmd.empty()) return std::string(command);
  for (const Alias& a : aliases) {
    if (!a.enabled) continue;
    if (!a.is_regex) {
      std::size_t space = cmd.find(' ');
      std::string_view keyword = cmd.substr(0, space);
      std::string_view rest = space == std::string_view::npos ? std::string_view() : cmd.substr(space + 1);
      if (!ascii_iequal(keyword, a.pattern)) continue;
      if (has_placeholder(a.expansion)) {
        Params p{keyword, rest, unicode::trim(rest), split_words(rest), max_bytes};
        return within(p.fill(a.expansion));
      }
      // Without placeholders the arguments follow the expansion: with "s" standing for "say", "s
      // hi" becomes "say hi".
      if (rest.empty()) return within(a.expansion);
      // The length is worked out first, so an oversized string is not built at all.
      if (a.expansion.size() + 1 + rest.size() > max_bytes) return std::nullopt;
      return a.expansion + " " + std::string(rest);
    }
    auto it = compiled.find(a.id);
    if (it == compiled.end()) continue;
    std::vector<Regex::Group> groups;
    auto outcome = find_unmarked(it->second, cmd, groups);
    // insert reports true for an id only the first time, so an alias gives this notice once until
    // load clears the set.
    if (outcome == Regex::Outcome::LimitHit && limit_noticed.insert(a.id).second) {
      std::string note = match_limit_notice("alias", a.name);
      std::fprintf(stderr, "%s\n", note.c_str());
      if (on_notice) on_notice(note);
    }
    // A search that hit its limit counts as no match, and the next alias gets its turn.
    if (outcome != Regex::Outcome::Match) continue;
    return substitute_captures_within(a.expansion, cmd, groups, max_bytes);
  }
  return std::string(command);
}

namespace {

// The state of one whole expansion. The byte and step budgets are shared by all branches, not
// renewed per level. stopped ends every pending level, while limited only tells the caller that a
// limit was met.
struct Expansion {
  const AliasEngine& engine;
  bool& limited;
  std::vector<std::string>& out;
  std::size_t bytes_left = kMaxAliasBytes;
  std::size_t steps_left = kMaxAliasSteps;
  bool stopped = false;

  void stop() {
    limited = true;
    stopped = true;
  }

  void run(std::string_view command, std::size_t depth) {
    if (stopped) return;
    if (out.size() >= kMaxAliasCommands) return stop();
    // Too deep a command is emitted as it stands and its siblings still run, unlike the other
    // limits, which end the whole expansion.
    if (depth >= kMaxAliasDepth) {
      limited = true;
      out.emplace_back(command);
      return;
    }
    if (steps_left == 0) return stop();
    --steps_left;
    auto expanded = engine.expand_within(command, bytes_left);
    if (!expanded) return stop();
    // Unchanged text is final and is not split again. This also ends an alias that expands to its
    // own command.
    if (*expanded == command) {
      out.push_back(std::move(*expanded));
      return;
    }
    // Does not wrap below zero as long as expand_within refuses changed text longer than
    // bytes_left.
    bytes_left -= expanded->size();
    for (const std::string& piece : split_commands(*expanded)) {
      if (stopped) return;
      if (out.size() >= kMaxAliasCommands) return stop();
      run(piece, depth + 1);
    }
  }
};

}  // namespace

void AliasEngine::expand_into(std::string_view command, std::size_t depth, bool& limited,
                              std::vector<std::string>& out) const {
  Expansion{*this, limited, out}.run(command, depth);
}

}  // namespace brimble
