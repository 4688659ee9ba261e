// The event queue alone: how many events per second producers can hand to one
// drainer, against a bare mutex-guarded deque as the baseline.
#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/event_queue.hpp"

namespace {

// Both producer counts used here, 1 and 4, divide this evenly (100000 or 25000 events each), so
// the item totals reported below match what is really pushed.
constexpr int kEvents = 100000;

void BM_EventQueue(benchmark::State& state) {
  const int producers = int(state.range(0));
  for (auto _ : state) {
    brimble::EventQueue q([] {});
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; ++p)
      ts.emplace_back([&] {
        for (int i = 0; i < kEvents / producers; ++i) q.push_event("mud-output", "{\"line_id\":1}");
      });
    // The benchmark's own thread is the drainer and keeps asking until the producers' whole share
    // has arrived. Multiplying the rounded share back up lets the loop end even for an uneven
    // split: 3 producers would push 99999.
    int taken = 0;
    while (taken < (kEvents / producers) * producers) taken += int(q.take(4096, 4 << 20).size());
    for (auto& t : ts) t.join();
    benchmark::DoNotOptimize(taken);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
// Wall time sets the rate, because the producers' work runs on threads the main thread's CPU clock
// does not count.
BENCHMARK(BM_EventQueue)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareDeque(benchmark::State& state) {
  const int producers = int(state.range(0));
  struct Item {
    std::string name, body;
  };
  for (auto _ : state) {
    std::mutex mu;
    std::deque<Item> d;
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; ++p)
      ts.emplace_back([&] {
        for (int i = 0; i < kEvents / producers; ++i) {
          std::lock_guard lk(mu);
          d.push_back({"mud-output", "{\"line_id\":1}"});
        }
      });
    int taken = 0;
    // One lock covers emptying the whole deque, and finding it empty just means another try.
    while (taken < (kEvents / producers) * producers) {
      std::lock_guard lk(mu);
      while (!d.empty()) d.pop_front(), ++taken;
    }
    for (auto& t : ts) t.join();
    benchmark::DoNotOptimize(taken);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BareDeque)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
