#pragma once
// Vitals trigger records, the vitals state and the vitals engine's state.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/record.hpp"
#include "base/uuid.hpp"
#include "trigger/action.hpp"

namespace brimble {

enum class VitalsField { HP, GP, XP, Burden };
enum class Comparison { GreaterThanOrEqual, LessThanOrEqual, GreaterThan, LessThan, Equal };

struct VitalsTrigger {
  Uuid id;
  std::string name;
  VitalsField field = VitalsField::HP;
  Comparison comparison = Comparison::LessThan;
  double value = 0;
  bool is_percentage = false;
  bool enabled = false;
  std::vector<TriggerAction> actions;
  double cooldown_secs = 0;
};

// Payload of "vitals-update"; the GMCP message spells the maxima "maxhp" and "maxgp".
struct VitalsState {
  double hp = 0;
  double max_hp = 0;
  double gp = 0;
  double max_gp = 0;
  double xp = 0;
  double burden = 0;
};

// Which values of VitalsState the game has reported so far.
struct VitalsKnown {
  bool hp = false;
  bool max_hp = false;
  bool gp = false;
  bool max_gp = false;
  bool xp = false;
  bool burden = false;
};

struct VitalsEngine {
  using Clock = std::chrono::steady_clock;

  std::vector<VitalsTrigger> triggers;                  // profile order
  std::unordered_map<Uuid, bool> was_met;               // condition at the last evaluation
  std::unordered_map<Uuid, Clock::time_point> last_fired;
  VitalsState state;                                    // all 0 when made
  VitalsKnown known;                                    // nothing when made

  // Takes the list; a trigger that was in the list before keeps whether its condition held
  // and when it last fired, a new one starts unmet. The state is kept.
  void load(std::vector<VitalsTrigger> list);

  // Takes "hp", "maxhp", "gp", "maxgp", "xp" and "burden" from one "char.vitals" data text
  // (a number, or a text that reads as one; anything else leaves the field as it is), then
  // answers the action lists of the vitals triggers that fired.
  std::vector<std::vector<TriggerAction>> update_vitals(std::string_view data, Clock::time_point now = Clock::now());

  // Evaluates every enabled trigger whose value is known (a percentage also needs its
  // maximum) against the state at one instant: fires on the change into the condition
  // unless within its cooldown; answers the fired action lists.
  std::vector<std::vector<TriggerAction>> evaluate(Clock::time_point now = Clock::now());
};

// One "char.vitals" data text that sets the values `older` and then `newer` would set: a
// queue that cannot keep every message folds two into one.
std::string merge_vitals_data(std::string_view older, std::string_view newer);

}  // namespace brimble

namespace brimble::json {

template <>
struct EnumDef<VitalsField> {
  static constexpr std::string_view name = "VitalsField";
  static constexpr std::array<std::pair<std::string_view, VitalsField>, 4> values = {
      {{"HP", VitalsField::HP}, {"GP", VitalsField::GP}, {"XP", VitalsField::XP}, {"Burden", VitalsField::Burden}}};
};

template <>
struct EnumDef<Comparison> {
  static constexpr std::string_view name = "Comparison";
  static constexpr std::array<std::pair<std::string_view, Comparison>, 5> values = {
      {{"GreaterThanOrEqual", Comparison::GreaterThanOrEqual},
       {"LessThanOrEqual", Comparison::LessThanOrEqual},
       {"GreaterThan", Comparison::GreaterThan},
       {"LessThan", Comparison::LessThan},
       {"Equal", Comparison::Equal}}};
};

template <>
struct RecordDef<VitalsTrigger> {
  static constexpr std::string_view name = "VitalsTrigger";
  static constexpr auto fields = std::make_tuple(
      req("id", &VitalsTrigger::id), req("name", &VitalsTrigger::name), req("field", &VitalsTrigger::field),
      req("comparison", &VitalsTrigger::comparison), req("value", &VitalsTrigger::value),
      req("is_percentage", &VitalsTrigger::is_percentage), req("enabled", &VitalsTrigger::enabled),
      req("actions", &VitalsTrigger::actions), req("cooldown_secs", &VitalsTrigger::cooldown_secs));
};

template <>
struct RecordDef<VitalsState> {
  static constexpr std::string_view name = "VitalsState";
  static constexpr auto fields = std::make_tuple(
      req("hp", &VitalsState::hp), req("max_hp", &VitalsState::max_hp), req("gp", &VitalsState::gp),
      req("max_gp", &VitalsState::max_gp), req("xp", &VitalsState::xp), req("burden", &VitalsState::burden));
};

}  // namespace brimble::json
