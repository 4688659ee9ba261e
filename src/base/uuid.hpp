#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace brimble {

// A 16-byte identifier, read in four text forms, written hyphenated in lower case.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  auto operator<=>(const Uuid&) const = default;

  // 32 hex digits; 8-4-4-4-12; that form in braces; or after "urn:uuid:". Digits of either case.
  static Result<Uuid> parse(std::string_view text);
  static Uuid random_v4();
  std::string str() const;
};

}  // namespace brimble

template <>
struct std::hash<brimble::Uuid> {
  std::size_t operator()(const brimble::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : u.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
