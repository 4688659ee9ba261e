#pragma once
// Times an operation beside its floor (the bare work it cannot do without) in the same
// iterations, and reports both medians and their ratio: median_ms, floor_ms, ratio.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

// The calling thread's CPU time: what the work costs, whatever else the machine runs.
struct ThreadClock {
  static std::chrono::nanoseconds now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
};
// Commands hop to the runtime's threads, so they are timed on the wall clock.
struct WallClock {
  static std::chrono::nanoseconds now() { return std::chrono::steady_clock::now().time_since_epoch(); }
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class Clock = ThreadClock, class Op, class Floor>
void beside_floor(benchmark::State& state, Op op, Floor floor) {
  std::vector<double> a, b;
  for (auto _ : state) {
    auto t0 = Clock::now();
    op();
    auto t1 = Clock::now();
    floor();
    auto t2 = Clock::now();
    a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    b.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  double ma = median(a), mb = median(b);
  state.counters["median_ms"] = ma;
  state.counters["floor_ms"] = mb;
  state.counters["ratio"] = mb > 0 ? ma / mb : 0;
}

}  // namespace bench
