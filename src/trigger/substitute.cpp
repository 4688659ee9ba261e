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
                                const std::vector<Regex::Group>& groups) {
  std::string out(text);
  if (groups.empty()) return out;
  auto group_text = [&](std::size_t n) -> std::string_view {
    if (n >= groups.size() || !groups[n]) return {};
    return subject.substr(groups[n]->first, groups[n]->second - groups[n]->first);
  };
  // Downwards, so "$12" is group 12 before "$1" is looked at.
  for (int n = 99; n >= 0; --n) {
    if (out.find('$') == std::string::npos) return out;
    replace_all(out, "$" + std::to_string(n), group_text(static_cast<std::size_t>(n)));
  }
  replace_all(out, "$*", group_text(0));
  return out;
}

}  // namespace brimble
