// A recorded-style game stream (about 10 MB of 80-column lines with colour changes,
// GMCP messages and prompts) through the processing loop on one thread: telnet,
// lines, segments and the serialised "mud-output" payloads. The baseline is a bare
// line split of the same bytes, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "play_bursts.hpp"
#include "short_form.hpp"

namespace {

using namespace brimble::telnet;

struct Stream {
  std::vector<std::string> bursts;  // what one pass finds in the buffer
  std::size_t bytes = 0;
  std::size_t lines = 0;  // lines with a line feed, plus one prompt per burst
};

// Each word holds one byte per visible column, so line() can use size() as the width. The last one
// ends in a Latin-1 byte that is not valid UTF-8.
const char* const kWords[] = {"the", "troll", "hits", "you", "with", "a", "rusty", "axe", "market", "square",
                              "north", "gold", "coins", "glitter", "here", "Bob", "says", "hello", "an",
                              "old", "wooden", "sign", "reads", "welcome", "to", "Ombrelund", "caf\xe9"};

std::string sgr(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0: return "\x1b[0m";
    case 1: return "\x1b[1;3" + std::to_string(rng() % 8) + "m";
    case 2: return "\x1b[3" + std::to_string(rng() % 8) + "m";
    case 3: return "\x1b[38;5;" + std::to_string(rng() % 256) + "m";
    case 4: return "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
                   std::to_string(rng() % 256) + "m";
    default: return "\x1b[4" + std::to_string(rng() % 8) + "m";
  }
}

// Lines of 80 visible columns with two or three colour changes each.
std::string line(std::mt19937& rng) {
  std::string out;
  std::size_t visible = 0;
  // The first colour comes at column 0 and each next one at least 20 columns later. A third may
  // find no room before column 80 and is then dropped; the second always fits.
  int changes = 2 + static_cast<int>(rng() % 2);
  std::size_t next_change = 0;
  while (visible < 80) {
    if (changes > 0 && visible >= next_change) {
      out += sgr(rng);
      --changes;
      next_change = visible + 20 + rng() % 20;
    }
    std::string w = kWords[rng() % std::size(kWords)];
    // Cuts the last word so that it and its space end at column 80: with 76 columns filled,
    // "market" becomes "mar". At 79 the word becomes empty and only the space is added.
    if (visible + w.size() + 1 > 80) w.resize(80 - visible - 1);
    out += w;
    out += ' ';
    visible += w.size() + 1;
  }
  out += "\x1b[0m\r\n";
  return out;
}

// The fixed seed makes repeated runs of a build measure the same bytes. Whole bursts are added
// until the target is reached, so the stream can end slightly over it.
Stream make_stream(std::size_t target) {
  std::mt19937 rng(42);
  Stream s;
  while (s.bytes < target) {
    std::string burst;
    int n = 10 + static_cast<int>(rng() % 20);
    for (int i = 0; i < n; ++i) burst += line(rng);
    s.lines += static_cast<std::size_t>(n);
    if (rng() % 2) {
      // A telnet subnegotiation for option 201, GMCP, closed by IAC SE. The literal is split after
      // \xc9 because a hex escape takes all the hex digits that follow and would swallow the "c"
      // of "char".
      burst += "\xff\xfa\xc9" "char.vitals {\"hp\":" + std::to_string(rng() % 500) +
               ",\"maxhp\":500,\"gp\":" + std::to_string(rng() % 90) + ",\"maxgp\":90,\"xp\":12345,\"burden\":23}" +
               "\xff\xf0";
    }
    if (rng() % 4 == 0)
      burst += "\xff\xfa\xc9" "room.info {\"identifier\":\"a1b2c3\",\"name\":\"The Market Square\",\"exits\":[\"n\",\"s\"]}\xff\xf0";
    // The prompt has no line feed, so it is counted separately from the n lines above.
    burst += "\x1b[1;32mHP:" + std::to_string(rng() % 500) + "/500 GP:" + std::to_string(rng() % 90) + "/90\x1b[0m > ";
    ++s.lines;
    s.bytes += burst.size();
    s.bursts.push_back(std::move(burst));
  }
  return s;
}

const Stream& stream() {
  // Built on the first call, which main() makes before the benchmarks run, so generation stays out
  // of the timings.
  static const Stream s = make_stream(10 << 20);
  return s;
}

struct Counts {
  std::size_t lines = 0;
  std::size_t payload_bytes = 0;
};

Counts run_stream(const Stream& s) {
  Counts c;
  play_bursts(s.bursts, [&c](const OutputEvent& e) {
    if (std::holds_alternative<LineEvent>(e)) ++c.lines;
    std::string payload = to_json(e);
    c.payload_bytes += payload.size();
    benchmark::DoNotOptimize(payload.data());
  });
  return c;
}

void report(benchmark::State& state, const Stream& s, std::size_t lines) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
  // Reporter reads these counters back by name with at(), which throws for a missing key, so a
  // rename has to be made in both places.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * lines), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * s.bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_Pipeline(benchmark::State& state) {
  const Stream& s = stream();
  Counts c;
  for (auto _ : state) c = run_stream(s);
  // Each iteration overwrites c, so this checks the last pass. A count that differs in either
  // direction marks the run as failed.
  if (c.lines != s.lines) state.SkipWithError("lines went missing");
  report(state, s, s.lines);
  state.counters["payload MB"] = static_cast<double>(c.payload_bytes) / 1e6;
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2.0));

// Baseline: find the line feeds, nothing else.
void BM_BareSplit(benchmark::State& state) {
  const Stream& s = stream();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (const auto& b : s.bursts) {
      const char* p = b.data();
      const char* end = p + b.size();
      // Ends when memchr finds no further line feed and returns null; stepping past each hit keeps
      // the search from finding it again.
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++lines;
        ++p;
      }
      ++lines;  // the prompt
    }
    benchmark::DoNotOptimize(lines);
  }
  report(state, s, lines);
}
BENCHMARK(BM_BareSplit)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(1.0));

// Keeps each run's rates for the summary lines.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      std::lock_guard l(m_);
      rates[r.benchmark_name()] = r.counters.at("lines/s");
      mbs[r.benchmark_name()] = r.counters.at("MB/s");
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates, mbs;

 private:
  std::mutex m_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Stream& s = stream();
  std::printf("stream: %.1f MB, %zu lines in %zu bursts\n", static_cast<double>(s.bytes) / 1e6, s.lines,
              s.bursts.size());
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The library adds the minimum time to the name, so these keys must follow the values given to
  // MinTime. In the short form that is 0.001, neither key is found and the summary is left out.
  auto p = reporter.rates.find("BM_Pipeline/min_time:2.000");
  auto b = reporter.rates.find("BM_BareSplit/min_time:1.000");
  if (p != reporter.rates.end()) {
    std::printf("pipeline: %.0f lines/s, %.1f MB/s on one thread (target: 1000000 lines/s)\n", p->second,
                reporter.mbs[p->first]);
    // Both rates cover the same lines, so their quotient is a ratio of times: 50,000,000 against
    // 2,000,000 lines/s prints 25.0x.
    if (b != reporter.rates.end())
      std::printf("bare line split: %.0f lines/s; pipeline takes %.1fx its time\n", b->second, b->second / p->second);
  }
  benchmark::Shutdown();
  return 0;
}
