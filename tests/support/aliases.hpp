/*
 * Builds alias records from a number and two texts, by default plain patterns that are enabled,
 * and long strings by repetition.
 */
#pragma once
// Alias records for tests and benchmarks.
#include <string>
#include <string_view>

#include "alias/alias.hpp"
#include "test_id.hpp"

namespace brimble::testing {

inline Alias alias(int n, std::string pattern, std::string expansion, bool regex = false, bool enabled = true) {
  Alias a;
  a.id = test_id(n);
  a.pattern = std::move(pattern);
  a.expansion = std::move(expansion);
  a.is_regex = regex;
  a.enabled = enabled;
  return a;
}

// repeat("ab", 3) gives "ababab"; an n of 0 gives an empty string.
inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace brimble::testing
