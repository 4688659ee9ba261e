#pragma once
// Record ids for tests: shaped as version 4, told apart by their last byte.
#include <cstdint>

#include "base/uuid.hpp"

namespace brimble::testing {

inline Uuid test_id(int n) {
  Uuid u;
  u.bytes[15] = static_cast<std::uint8_t>(n);
  u.bytes[6] = 0x40;
  return u;
}

}  // namespace brimble::testing
