#pragma once
// BENCH_SHORT=1 runs a benchmark's short form, the one the test command runs to show it
// still works: the same code, each case once or for a moment. Its figures mean nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bench {

inline bool short_form() {
  static const bool on = [] {
    const char* v = std::getenv("BENCH_SHORT");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}
inline double min_time(double seconds) { return short_form() ? 0.001 : seconds; }
inline std::int64_t iterations(std::int64_t n) { return short_form() ? 1 : n; }

}  // namespace bench
