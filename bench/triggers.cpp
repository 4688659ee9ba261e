// Trigger matching on one thread over a deterministic game-like stream (about 86,000 lines
// of 60 to 100 characters in coloured segments): 200 regular expressions of game shapes of
// which at most 10 lines match, and 200 of which every line fires exactly one (a "$1"
// SendCommand). Each runs with the literal prefilter and, as the baseline of the same run,
// with plain PCRE2 only. Also the time `load` takes for 200 and 2,000 triggers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "../tests/support/trigger_stream.hpp"
#include "trigger/trigger.hpp"

namespace {

using brimble::TriggerEngine;
using brimble::testing::StreamLine;

constexpr std::size_t kLines = 86000;

const std::vector<StreamLine>& stream(bool dense) {
  static const auto sparse = brimble::testing::trigger_stream(kLines, false);
  static const auto many = brimble::testing::trigger_stream(kLines, true);
  return dense ? many : sparse;
}

void match(benchmark::State& st, bool dense, bool prefilter) {
  TriggerEngine e;
  e.load(dense ? brimble::testing::dense_triggers(200) : brimble::testing::sparse_triggers(200));
  e.use_prefilter = prefilter;
  const auto& lines = stream(dense);
  std::size_t bytes = 0, fired = 0;
  for (auto& l : lines) bytes += l.text.size();
  for (auto _ : st) {
    fired = 0;
    for (auto& l : lines) fired += e.process_line(l.text, l.segments).size();
    benchmark::DoNotOptimize(fired);
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * lines.size()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
  st.counters["fired"] = static_cast<double>(fired);
}

void BM_sparse_prefilter(benchmark::State& st) { match(st, false, true); }
void BM_sparse_plain_pcre2(benchmark::State& st) { match(st, false, false); }
void BM_dense_prefilter(benchmark::State& st) { match(st, true, true); }
void BM_dense_plain_pcre2(benchmark::State& st) { match(st, true, false); }

void BM_load(benchmark::State& st) {
  auto list = brimble::testing::sparse_triggers(static_cast<std::uint32_t>(st.range(0)));
  for (auto _ : st) {
    TriggerEngine e;
    e.load(list);
    benchmark::DoNotOptimize(e.compiled.size());
  }
}

BENCHMARK(BM_sparse_prefilter)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_sparse_plain_pcre2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_dense_prefilter)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_dense_plain_pcre2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_load)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// Prints lines per second of each set with its same-run baseline and the ratio.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rate_[r.run_name.function_name] = it->second;
      else ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-10s %16s %20s %8s\n", "set", "lines/s", "plain PCRE2 lines/s", "ratio");
    for (const char* set : {"sparse", "dense"}) {
      double a = rate_[std::string("BM_") + set + "_prefilter"];
      double b = rate_[std::string("BM_") + set + "_plain_pcre2"];
      std::printf("%-10s %16.0f %20.0f %7.2fx\n", set, a, b, b > 0 ? a / b : 0.0);
    }
    for (auto& [name, ms] : ms_) std::printf("%s: %.2f ms\n", name.c_str(), ms);
  }

 private:
  std::map<std::string, double> rate_, ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
}
