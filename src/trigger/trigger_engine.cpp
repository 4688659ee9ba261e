#include "trigger/trigger.hpp"

namespace brimble {

void TriggerEngine::load(std::vector<Trigger> list) {
  compiled.clear();
  for (const auto& t : list) {
    if (!t.is_regex) continue;
    if (auto re = Regex::compile(t.pattern)) compiled.insert_or_assign(t.id, std::move(*re));
  }
  triggers = std::move(list);
}

}  // namespace brimble

namespace brimble {

std::vector<TriggerResult> TriggerEngine::process_line(std::string_view,
                                                       const std::vector<telnet::StyledSegment>&) const {
  // Matching lines against the triggers arrives with the automation work; until then nothing fires.
  return {};
}

}  // namespace brimble
