#include <charconv>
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
      if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return std::nullopt;
      }
      double v = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
      return v;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<std::vector<TriggerAction>> VitalsEngine::update_vitals(std::string_view data, Clock::time_point now) {
  auto tree = json::parse(data);
  if (tree && tree->is_object()) {
    const std::pair<const char*, double VitalsState::*> fields[] = {
        {"hp", &VitalsState::hp}, {"maxhp", &VitalsState::max_hp}, {"gp", &VitalsState::gp},
        {"maxgp", &VitalsState::max_gp}, {"xp", &VitalsState::xp}, {"burden", &VitalsState::burden}};
    for (const auto& [key, field] : fields) {
      const json::Node* v = tree->find(key);
      if (!v) continue;
      if (auto x = read_number(*v)) state.*field = *x;
    }
  }
  return evaluate(now);
}

}  // namespace brimble
