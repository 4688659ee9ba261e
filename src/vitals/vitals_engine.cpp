#include "vitals/vitals.hpp"

namespace brimble {

void VitalsEngine::load(std::vector<VitalsTrigger> list) {
  was_met.clear();
  last_fired.clear();
  for (const auto& t : list) was_met[t.id] = false;
  triggers = std::move(list);
}

}  // namespace brimble
