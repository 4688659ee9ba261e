/*
 * Turns the text of a JSON object into vitals, with one table of keys driving both uses. The
 * engine method writes the values it finds into the current state, marks them as known and then
 * calls evaluate. The merge function folds two texts into one and touches no state. Both read
 * through the same helper, so a key that is absent or unreadable counts as not sent.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "base/json.hpp"
#include "vitals/vitals.hpp"

namespace brimble {

namespace {

std::optional<double> read_number(const json::Node& n) {
  switch (n.type) {
    case json::Node::Type::Int:
      return static_cast<double>(n.i);
    case json::Node::Type::UInt:
      return static_cast<double>(n.u);
    case json::Node::Type::Float:
      return n.f;
    case json::Node::Type::String: {
      std::string_view s = n.s;
      // from_chars accepts a minus sign but no plus, so one plus is dropped first. Without the
      // second test, "+-5" would then read as -5.
      if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return std::nullopt;
      }
      double v = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // The whole text must be used up: "12" gives 12, while "12 hp", an empty text or a number
      // beyond the range of double gives nothing.
      if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
      return v;
    }
    default:
      return std::nullopt;
  }
}

struct Field {
  const char* key;
  double VitalsState::*member;
  bool VitalsKnown::*known;
};
constexpr std::array<Field, 6> kFields = {{{"hp", &VitalsState::hp, &VitalsKnown::hp},
                                           {"maxhp", &VitalsState::max_hp, &VitalsKnown::max_hp},
                                           {"gp", &VitalsState::gp, &VitalsKnown::gp},
                                           {"maxgp", &VitalsState::max_gp, &VitalsKnown::max_gp},
                                           {"xp", &VitalsState::xp, &VitalsKnown::xp},
                                           {"burden", &VitalsState::burden, &VitalsKnown::burden}}};

// The values a data text sets, by kFields; the others are left as they are.
std::array<std::optional<double>, kFields.size()> read_fields(std::string_view data) {
  std::array<std::optional<double>, kFields.size()> out;
  auto tree = json::parse(data);
  if (!tree || !tree->is_object()) return out;
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (const json::Node* v = tree->find(kFields[i].key)) out[i] = read_number(*v);
  return out;
}

}  // namespace

std::vector<std::vector<TriggerAction>> VitalsEngine::update_vitals(std::string_view data, Clock::time_point now) {
  auto values = read_fields(data);
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (values[i]) {
      state.*kFields[i].member = *values[i];
      known.*kFields[i].known = true;
    }
  // Runs even when the text set no field, on the state as it already stood.
  return evaluate(now);
}

std::string merge_vitals_data(std::string_view older, std::string_view newer) {
  auto values = read_fields(older);
  auto later = read_fields(newer);
  std::string out = "{";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // A later value wins only if it could be read: {"hp":10,"gp":5} followed by
    // {"hp":12,"gp":null} keeps hp 12 and gp 5.
    if (later[i]) values[i] = later[i];
    if (!values[i]) continue;
    if (out.size() > 1) out += ',';
    out += json::quote(kFields[i].key);
    out += ':';
    double v = *values[i];
    // A text such as "inf" reads as a number too; JSON has no literal for it.
    out += std::isfinite(v) ? json::format_double(v) : json::quote(std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf");
  }
  return out + "}";
}

}  // namespace brimble
