/*
 * Puts the captured parts of a matched line into an action's text and words the notices about slow
 * patterns and overlong results. The filling happens in substitute_captures_within, which gives up
 * past a size; substitute_captures runs it without one. Captures meant for a command pass through
 * append_game_text, whose marks without_game_marks takes out again.
 */
#include <string>

#include "trigger/trigger.hpp"

namespace brimble {

// Writing ^ for the mark, "big orc;x" is appended as "^big ^orc^;x": a blank makes the next
// character a word start, a ";" does not, so "x" gets none.
void append_game_text(std::string& out, std::string_view captured) {
  bool word_start = true;
  for (char c : captured) {
    if (c == kGameTextMark) continue;  // the game cannot forge a mark
    bool space = c == ' ' || c == '\t';
    if ((word_start && !space) || c == ';') out += kGameTextMark;
    out += c;
    word_start = space;
  }
}

std::string without_game_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != kGameTextMark) out += c;
  return out;
}

std::optional<std::string> substitute_captures_within(std::string_view text, std::string_view subject,
                                                      const std::vector<Regex::Group>& groups,
                                                      std::size_t max_size, bool mark_game_text) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  // An empty list stands for a plain match; a regex match without captures still has group 0.
  if (groups.empty()) {
    if (text.size() > max_size) return std::nullopt;
    return std::string(text);
  }
  auto group = [&](std::size_t n) {
    if (n >= groups.size() || !groups[n]) return;
    std::string_view g = subject.substr(groups[n]->first, groups[n]->second - groups[n]->first);
    if (mark_game_text)
      append_game_text(out, g);
    else
      out += g;
  };
  // One pass over the text as written: what a group brings in is never read again, so
  // game text keeps any "$1" it holds and the result grows at most by the groups it names.
  for (std::size_t i = 0; i < text.size() && out.size() <= max_size;) {
    // A "$" at the end, or before anything but "*" or a digit, is copied as it stands.
    if (text[i] == '$' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == '*') {
        group(0);
        i += 2;
        continue;
      }
      if (is_digit(next)) {
        // "$012" gives group 1 and then a "2", the way to put a digit right after a one-digit
        // group.
        std::size_t n = static_cast<std::size_t>(next - '0');
        i += 2;
        // At most two digits: "$12" is group 12, "$123" group 12 and a "3".
        if (i < text.size() && is_digit(text[i])) n = n * 10 + static_cast<std::size_t>(text[i++] - '0');
        group(n);
        continue;
      }
    }
    out += text[i++];
  }
  // The last piece may have carried the text past the limit; exactly max_size still passes.
  if (out.size() > max_size) return std::nullopt;
  return out;
}

std::string substitute_captures(std::string_view text, std::string_view subject,
                                const std::vector<Regex::Group>& groups, bool mark_game_text) {
  // No string is longer than npos, so there is a result to dereference.
  return *substitute_captures_within(text, subject, groups, std::string::npos, mark_game_text);
}

std::string match_limit_notice(std::string_view tag, std::string_view name) {
  return "[" + std::string(tag) + "] \"" + std::string(name) +
         "\" took too long on a line and was skipped there (its pattern backtracks too much)";
}

std::string set_aside_notice(std::string_view name) {
  return "[trigger] \"" + std::string(name) +
         "\" keeps taking too long on lines and is set aside until the profile is saved again";
}

std::string substitution_limit_notice(std::string_view tag, std::string_view name) {
  return "[" + std::string(tag) + "] \"" + std::string(name) +
         "\" made an action longer than 64 KiB from a line; that action was left out";
}

}  // namespace brimble
