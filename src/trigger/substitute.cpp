#include <string>

#include "trigger/trigger.hpp"

namespace brimble {

namespace {

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, from)) {
    out.append(s, from, at - from);
    out.append(with);
    from = at + what.size();
  }
  if (from == 0) return;
  out.append(s, from, std::string::npos);
  s = std::move(out);
}

}  // namespace

std::string substitute_captures(std::string_view text, std::string_view subject,
                                const std::vector<Regex::Group>& groups, bool escape_separators) {
  std::string out(text);
  if (groups.empty()) return out;
  auto group_text = [&](std::size_t n) -> std::string {
    if (n >= groups.size() || !groups[n]) return {};
    std::string g(subject.substr(groups[n]->first, groups[n]->second - groups[n]->first));
    if (escape_separators) replace_all(g, ";", "\\;");
    return g;
  };
  // Downwards, so "$12" is group 12 before "$1" is looked at.
  for (int n = 99; n >= 0; --n) {
    if (out.find('$') == std::string::npos) return out;
    std::string placeholder = "$" + std::to_string(n);
    if (out.find(placeholder) != std::string::npos) replace_all(out, placeholder, group_text(static_cast<std::size_t>(n)));
  }
  replace_all(out, "$*", group_text(0));
  return out;
}

std::string match_limit_notice(std::string_view tag, std::string_view name) {
  return "[" + std::string(tag) + "] \"" + std::string(name) +
         "\" took too long on a line and was skipped there (its pattern backtracks too much)";
}

}  // namespace brimble
