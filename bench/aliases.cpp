// Alias expansion of runaway aliases, as the command pipeline runs it under the state lock:
// - "b" -> "b $* $* $* $*" typed as "b x": the text grows fourfold a level;
// - a fan-out of a hundred commands a level that ends in nothing, every piece first tried
//   against 200 regex aliases;
// - a plain two-command alias, the everyday case.
// Each reports the commands made and the peak resident memory of the process so far.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "../tests/support/aliases.hpp"

namespace {

using brimble::Alias;
using brimble::AliasEngine;
using brimble::testing::alias;
using brimble::testing::repeat;

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void run(benchmark::State& st, std::vector<Alias> aliases, const std::string& input) {
  AliasEngine e;
  e.load(std::move(aliases));
  std::size_t made = 0;
  bool limited = false;
  for (auto _ : st) {
    std::vector<std::string> out;
    limited = false;
    e.expand_into(input, 0, limited, out);
    made = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["commands"] = static_cast<double>(made);
  st.counters["limited"] = limited ? 1 : 0;
  st.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_self_growing(benchmark::State& st) { run(st, {alias(1, "b", "b $* $* $* $*")}, "b x"); }

void BM_wide_fan_out(benchmark::State& st) {
  std::vector<Alias> list;
  for (int k = 0; k < 200; ++k) list.push_back(alias(10 + k, "^cast spell " + std::to_string(k) + " at (\\w+)$", "c $1", true));
  auto fan = [](const std::string& name) { return repeat(name + ";", 99) + name; };
  for (auto& a : {alias(1, "f", fan("g")), alias(2, "g", fan("h")), alias(3, "h", fan("i")), alias(4, "i", "")})
    list.push_back(a);
  run(st, std::move(list), "f");
}

void BM_everyday(benchmark::State& st) { run(st, {alias(1, "kb", "kill bandits;loot")}, "kb orc"); }

}  // namespace

BENCHMARK(BM_self_growing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wide_fan_out)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_everyday)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
