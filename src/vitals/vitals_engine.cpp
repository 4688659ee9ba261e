#include "vitals/vitals.hpp"

#include <cmath>
#include <limits>

namespace brimble {

void VitalsEngine::load(std::vector<VitalsTrigger> list) {
  was_met.clear();
  last_fired.clear();
  for (const auto& t : list) was_met[t.id] = false;
  triggers = std::move(list);
}

namespace {

double current(const VitalsTrigger& t, const VitalsState& s) {
  auto percent = [&](double v, double max) { return t.is_percentage && max > 0 ? v / max * 100 : v; };
  switch (t.field) {
    case VitalsField::HP:
      return percent(s.hp, s.max_hp);
    case VitalsField::GP:
      return percent(s.gp, s.max_gp);
    case VitalsField::XP:
      return s.xp;
    case VitalsField::Burden:
      return s.burden;
  }
  return 0;
}

bool met(Comparison c, double v, double threshold) {
  switch (c) {
    case Comparison::GreaterThanOrEqual:
      return v >= threshold;
    case Comparison::LessThanOrEqual:
      return v <= threshold;
    case Comparison::GreaterThan:
      return v > threshold;
    case Comparison::LessThan:
      return v < threshold;
    case Comparison::Equal:
      return std::fabs(v - threshold) < std::numeric_limits<double>::epsilon();
  }
  return false;
}

}  // namespace

std::vector<std::vector<TriggerAction>> VitalsEngine::evaluate(Clock::time_point now) {
  std::vector<std::vector<TriggerAction>> fired;
  for (const VitalsTrigger& t : triggers) {
    if (!t.enabled) continue;
    bool is_met = met(t.comparison, current(t, state), t.value);
    auto was = was_met.find(t.id);
    bool rising = is_met && (was == was_met.end() || !was->second);
    if (rising && t.cooldown_secs > 0) {
      auto last = last_fired.find(t.id);
      if (last != last_fired.end() &&
          std::chrono::duration<double>(now - last->second).count() < t.cooldown_secs)
        rising = false;
    }
    if (rising) {
      fired.push_back(t.actions);
      last_fired[t.id] = now;
    }
    was_met[t.id] = is_met;
  }
  return fired;
}

}  // namespace brimble
