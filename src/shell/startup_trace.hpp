#pragma once
// Test builds only: with BRIMBLE_TEST_TRACE set, start-up's milestones go to stderr as
// "[trace] <name> <milliseconds since the epoch> [<detail as JSON>]", for the start-up
// benchmark. The page's performance marks join them through the "__test_trace" command.
#include <string_view>

#ifdef BRIMBLE_TEST_BUILD
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#endif

namespace brimble::shell {

#ifdef BRIMBLE_TEST_BUILD
inline bool trace_on() {
  static const bool on = std::getenv("BRIMBLE_TEST_TRACE") != nullptr;
  return on;
}

// `detail`, when given, follows the time on the same line.
inline void trace_at(std::string_view name, double epoch_ms, std::string_view detail = {}) {
  if (!trace_on()) return;
  char at[32];
  std::snprintf(at, sizeof at, " %.1f", epoch_ms);
  std::string line = "[trace] ";
  line.append(name).append(at);
  if (!detail.empty()) line.append(" ").append(detail);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

inline void trace(std::string_view name) {
  using namespace std::chrono;
  trace_at(name, duration<double, std::milli>(system_clock::now().time_since_epoch()).count());
}
#else
inline void trace(std::string_view) {}
#endif

}  // namespace brimble::shell
