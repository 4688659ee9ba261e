#include <algorithm>
#include <string>

#include "trigger/trigger.hpp"

namespace brimble {

namespace {

// False, with `s` unchanged, when the result would be longer than `max_size`.
bool replace_all(std::string& s, std::string_view what, std::string_view with, std::size_t max_size) {
  std::size_t count = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++count;
  if (count == 0) return true;
  // Counted first, so a text full of placeholders is refused before it is built.
  if (with.size() > what.size() &&
      (with.size() - what.size() > (max_size - std::min(s.size(), max_size)) / count)) return false;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, from)) {
    out.append(s, from, at - from);
    out.append(with);
    from = at + what.size();
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
  return true;
}

}  // namespace

std::optional<std::string> substitute_captures_within(std::string_view text, std::string_view subject,
                                                      const std::vector<Regex::Group>& groups,
                                                      std::size_t max_size, bool escape_separators) {
  std::string out(text);
  auto within = [&]() -> std::optional<std::string> {
    if (out.size() > max_size) return std::nullopt;
    return std::move(out);
  };
  if (groups.empty()) return within();
  auto group_text = [&](std::size_t n) -> std::string {
    if (n >= groups.size() || !groups[n]) return {};
    std::string g(subject.substr(groups[n]->first, groups[n]->second - groups[n]->first));
    if (escape_separators) replace_all(g, ";", "\\;", std::string::npos);
    return g;
  };
  // Downwards, so "$12" is group 12 before "$1" is looked at.
  for (int n = 99; n >= 0; --n) {
    if (out.find('$') == std::string::npos) return within();
    std::string placeholder = "$" + std::to_string(n);
    if (out.find(placeholder) != std::string::npos &&
        !replace_all(out, placeholder, group_text(static_cast<std::size_t>(n)), max_size))
      return std::nullopt;
  }
  if (!replace_all(out, "$*", group_text(0), max_size)) return std::nullopt;
  return within();
}

std::string substitute_captures(std::string_view text, std::string_view subject,
                                const std::vector<Regex::Group>& groups, bool escape_separators) {
  return *substitute_captures_within(text, subject, groups, std::string::npos, escape_separators);
}

std::string match_limit_notice(std::string_view tag, std::string_view name) {
  return "[" + std::string(tag) + "] \"" + std::string(name) +
         "\" took too long on a line and was skipped there (its pattern backtracks too much)";
}

}  // namespace brimble
