#pragma once
// Speedwalk paths and the walk held in AppState.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.hpp"
#include "base/result.hpp"

namespace brimble {

struct SpeedwalkState {
  std::vector<std::string> directions;
  std::size_t current = 0;  // steps done (sent, or skipped for want of a connection)
  bool cancelled = false;
  // Tells a walker whether the installed walk is still its own; unique per walk.
  std::uint64_t walk_id = 0;
};

// Payload of "speedwalk-progress".
struct SpeedwalkProgress {
  std::uint64_t current_step = 0;
  std::uint64_t total_steps = 0;
  std::string direction;
  bool finished = false;
  bool cancelled = false;
};

namespace speedwalk {

// A path may not expand to more steps than this, whatever its counts say.
inline constexpr std::uint64_t kMaxSteps = 10000;

// Compact notation ("3n2e", "nes") to its steps ("n", "n", "n", "e", "e").
Result<std::vector<std::string>> parse(std::string_view path);

}  // namespace speedwalk

}  // namespace brimble

namespace brimble::json {

template <>
struct RecordDef<SpeedwalkProgress> {
  static constexpr std::string_view name = "SpeedwalkProgress";
  static constexpr auto fields = std::make_tuple(
      req("current_step", &SpeedwalkProgress::current_step), req("total_steps", &SpeedwalkProgress::total_steps),
      req("direction", &SpeedwalkProgress::direction), req("finished", &SpeedwalkProgress::finished),
      req("cancelled", &SpeedwalkProgress::cancelled));
};

}  // namespace brimble::json
