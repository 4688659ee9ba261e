#pragma once
// Shortest exit path between two rooms, and the room nearest to a point of an area map.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zarn/map_db.hpp"

namespace brimble::zarn {

__extension__ typedef __int128 I128;
__extension__ typedef unsigned __int128 U128;

// Rooms up to this many exits away are found.
inline constexpr int kMaxPathSteps = 500;
// More exit rows than this answer no path, so no table exhausts memory.
inline constexpr std::size_t kMaxExitRows = 5'000'000;

std::optional<std::vector<std::string>> find_path(const MapDb& db, const std::string& from, const std::string& to);

std::optional<ZarnRoom> find_nearest_room(const MapDb& db, std::int64_t map_id, std::int64_t x, std::int64_t y,
                                          std::int64_t snap_radius);

// Squared distance without wrapping: compares exactly for any 64-bit coordinates.
struct WideDistance {
  bool carry = false;  // compared first: the sum's bit 128
  U128 low = 0;
  auto operator<=>(const WideDistance&) const = default;
  static WideDistance between(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);
  static WideDistance of(std::int64_t v) { return {false, static_cast<U128>(v)}; }
};

}  // namespace brimble::zarn
