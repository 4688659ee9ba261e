/*
 * Fires vitals triggers at the moment their condition becomes true, not for as long as it holds.
 * Each evaluation compares the stored state with every enabled trigger whose value is known and
 * remembers the answer in was_met for the next one. A load carries that memory and the firing
 * times over by id, and drops those of triggers no longer listed.
 */
#include "vitals/vitals.hpp"

#include <cmath>
#include <limits>

namespace brimble {

void VitalsEngine::load(std::vector<VitalsTrigger> list) {
  // A save must not make a condition that still holds fire again, cooldown or not.
  std::unordered_map<Uuid, bool> met;
  std::unordered_map<Uuid, Clock::time_point> fired;
  for (const auto& t : list) {
    auto was = was_met.find(t.id);
    met[t.id] = was != was_met.end() && was->second;
    if (auto last = last_fired.find(t.id); last != last_fired.end()) fired.insert(*last);
  }
  was_met = std::move(met);
  last_fired = std::move(fired);
  triggers = std::move(list);
}

namespace {

double current(const VitalsTrigger& t, const VitalsState& s) {
  // 45 of 180 gives 25; with a maximum of 0 the plain value is compared, which avoids dividing by
  // zero.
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

// The state starts at all zeros, so without this test "HP below 20" would fire before the game has
// reported any HP.
bool is_known(const VitalsTrigger& t, const VitalsKnown& k) {
  switch (t.field) {
    case VitalsField::HP:
      return k.hp && (!t.is_percentage || k.max_hp);
    case VitalsField::GP:
      return k.gp && (!t.is_percentage || k.max_gp);
    case VitalsField::XP:
      return k.xp;
    case VitalsField::Burden:
      return k.burden;
  }
  return false;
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
    // A trigger skipped here keeps its old was_met entry.
    if (!t.enabled || !is_known(t, known)) continue;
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
    // Recorded even when the cooldown held the trigger back. With a 10 s cooldown, one that fires
    // at 0 s, clears at 3 s and is met again at 5 s stays silent at 12 s too, until its condition
    // clears and returns.
    was_met[t.id] = is_met;
  }
  return fired;
}

}  // namespace brimble
