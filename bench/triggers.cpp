// Trigger matching on one thread over a deterministic game-like stream (about 86,000 lines
// of 60 to 100 characters in coloured segments): 200 regular expressions of game shapes of
// which at most 10 lines match, and 200 of which every line fires exactly one (a "$1"
// SendCommand). Each runs with the literal prefilter (Hyperscan's literal mode when the
// build has it, and our own Aho–Corasick) and, as the baseline of the same run, with plain
// PCRE2 only. Also the time `load` takes for 200 and 2,000 triggers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "../tests/support/trigger_stream.hpp"
#include "trigger/trigger.hpp"
#include "short_form.hpp"

namespace {

using brimble::TriggerEngine;
using brimble::testing::StreamLine;

constexpr std::size_t kLines = brimble::testing::kBenchStreamLines;

const std::vector<StreamLine>& stream(bool dense) {
  static const auto sparse = brimble::testing::trigger_stream(kLines, false);
  static const auto many = brimble::testing::trigger_stream(kLines, true);
  return dense ? many : sparse;
}

enum class Mode { Default, Own, Plain };

void match(benchmark::State& st, bool dense, Mode mode) {
  TriggerEngine e;
  e.use_prefilter = mode != Mode::Plain;
  if (mode == Mode::Own) e.scan_backend = brimble::ScanBackend::Own;
  e.load(dense ? brimble::testing::dense_triggers(200) : brimble::testing::sparse_triggers(200));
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

void BM_sparse_prefilter(benchmark::State& st) { match(st, false, Mode::Default); }
void BM_sparse_own_scanner(benchmark::State& st) { match(st, false, Mode::Own); }
void BM_sparse_plain_pcre2(benchmark::State& st) { match(st, false, Mode::Plain); }
void BM_dense_prefilter(benchmark::State& st) { match(st, true, Mode::Default); }
void BM_dense_own_scanner(benchmark::State& st) { match(st, true, Mode::Own); }
void BM_dense_plain_pcre2(benchmark::State& st) { match(st, true, Mode::Plain); }

void BM_load(benchmark::State& st) {
  auto list = brimble::testing::sparse_triggers(static_cast<std::uint32_t>(st.range(0)));
  for (auto _ : st) {
    TriggerEngine e;
    e.load(list);
    benchmark::DoNotOptimize(e.compiled.size());
  }
}

BENCHMARK(BM_sparse_prefilter)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2));
BENCHMARK(BM_sparse_own_scanner)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2));
BENCHMARK(BM_sparse_plain_pcre2)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2));
BENCHMARK(BM_dense_prefilter)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2));
BENCHMARK(BM_dense_own_scanner)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2));
BENCHMARK(BM_dense_plain_pcre2)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2));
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
    std::printf("\nscanner in front of PCRE2: %s\n", brimble::hyperscan_available() ? "Hyperscan literal mode" : "own");
    std::printf("%-8s %14s %10s %16s %10s %20s\n", "set", "lines/s", "ratio", "own scanner", "ratio",
                "plain PCRE2 lines/s");
    for (const char* set : {"sparse", "dense"}) {
      double a = rate_[std::string("BM_") + set + "_prefilter"];
      double o = rate_[std::string("BM_") + set + "_own_scanner"];
      double b = rate_[std::string("BM_") + set + "_plain_pcre2"];
      std::printf("%-8s %14.0f %9.2fx %16.0f %9.2fx %20.0f\n", set, a, b > 0 ? a / b : 0.0, o, b > 0 ? o / b : 0.0, b);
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
