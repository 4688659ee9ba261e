#pragma once
// The running walk held in AppState.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brimble {

struct SpeedwalkState {
  std::vector<std::string> directions;
  std::size_t current = 0;
  bool cancelled = false;
  // Tells the walker whether the installed walk is still its own.
  std::uint64_t walk_id = 0;
};

}  // namespace brimble
