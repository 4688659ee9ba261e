// MXP output through the processing loop on one thread: about 10 MB of 80-column lines
// with colour changes, one in four carrying a send, exit, talker or popup element (the
// popup definitions sent once per burst), through telnet, lines, MXP, segments and the
// serialised "mud-output" payloads. Beside it, the same bytes with MXP off (ANSI only),
// measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "play_bursts.hpp"
#include "short_form.hpp"

namespace {

using namespace brimble::telnet;

// Only the summary printed by main uses this; a miss does not change the exit status.
constexpr double kTargetLinesPerSecond = 400000;

// The generated input together with the counts a correct run must give back; BM_Mxp checks its
// results against them.
struct GameText {
  std::vector<std::string> bursts;  // what one pass finds in the buffer
  std::size_t bytes = 0;
  std::size_t lines = 0;     // line events it gives: lines, definition lines, prompts
  std::size_t elements = 0;  // segments with an interactable, with MXP on
};

// The byte \xe9 stands alone, so this word is not valid UTF-8. Each byte here is one column, which
// lets game_line measure width with size().
const char* const kFiller[] = {"a",    "cold", "wind", "blows", "from", "the",   "east", "and",  "you",
                               "hear", "bells", "far", "away",  "over", "roofs", "of",   "caf\xe9", "town"};

// Defines the livingpopup and shopit tags that element() uses. The closing line feed makes this a
// line of its own, which make_text counts.
const std::string kDefinitions =
    "<!EL livingpopup '<send href=\"look &text;|consider &text;|kill &text;\" "
    "hint=\"Options|Look at &text;|Consider &text;|Attack &text;\">'>"
    "<!EL shopit '<send href=\"buy &text;|value &text;\" hint=\"Item|Buy &text;|Value &text;\">'>\r\n";

std::string colour(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return "\x1b[0m";
    case 1: return "\x1b[1;3" + std::to_string(rng() % 8) + "m";
    case 2: return "\x1b[38;5;" + std::to_string(rng() % 256) + "m";
    default: return "\x1b[3" + std::to_string(rng() % 8) + "m";
  }
}

// Each choice has to yield exactly one segment with an interactable, as make_text adds one per
// element and BM_Mxp compares the totals.
std::string element(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0: return "<send href=\"get sword|look sword\" hint=\"Sword|Get it|Look at it\">a sword</send>";
    case 1: return "<exit>north</exit>";
    case 2: return "<talker>Bob</talker>";
    case 3: return "<livingpopup>a goblin</livingpopup>";
    default: return "<shopit>a loaf of bread</shopit>";
  }
}

// 80 visible columns, two or three colour changes, and perhaps one element.
std::string game_line(std::mt19937& rng, bool with_element) {
  std::string out;
  std::size_t visible = 0;
  // An element starts at column 10 to 49 at the earliest; 80 means none, as the loop ends there.
  // Filler words take at most 6 columns, so the position is passed by column 54 and a requested
  // element is always placed.
  std::size_t element_at = with_element ? 10 + rng() % 40 : 80;
  int colours = 2 + static_cast<int>(rng() % 2);
  std::size_t next_colour = 0;
  while (visible < 80) {
    if (colours > 0 && visible >= next_colour) {
      out += colour(rng);
      --colours;
      next_colour = visible + 20 + rng() % 20;
    }
    if (visible >= element_at) {
      out += element(rng);
      out += ' ';
      visible += 12;  // about what it shows
      element_at = 80;
    }
    std::string w = kFiller[rng() % std::size(kFiller)];
    // Cuts the last word so that it and its space end exactly at column 80. At column 77, "blows"
    // is cut to 2 letters; at column 79 the word becomes empty and only the space is added.
    if (visible + w.size() + 1 > 80) w.resize(visible + 1 < 80 ? 80 - visible - 1 : 0);
    out += w;
    out += ' ';
    visible += w.size() + 1;
  }
  out += "\x1b[0m\r\n";
  return out;
}

GameText make_text(std::size_t target) {
  // The fixed seed gives the same text on every run, so results can be compared between runs.
  std::mt19937 rng(7);
  GameText t;
  // Bursts are added whole, so the text may pass the target by part of the last one.
  while (t.bytes < target) {
    std::string burst = kDefinitions;
    ++t.lines;
    int n = 10 + static_cast<int>(rng() % 20);
    for (int i = 0; i < n; ++i) {
      const bool with_element = rng() % 4 == 0;
      burst += game_line(rng, with_element);
      t.elements += with_element;
    }
    t.lines += static_cast<std::size_t>(n);
    // The prompt has no line feed, so it comes out only in the idle passes play_bursts makes after
    // each burst. It still counts as one line event.
    burst += "\x1b[1;32mHP:" + std::to_string(rng() % 500) + "/500\x1b[0m > ";
    ++t.lines;
    t.bytes += burst.size();
    t.bursts.push_back(std::move(burst));
  }
  return t;
}

// Built once and shared, so both benchmarks play identical bytes.
const GameText& game_text() {
  static const GameText t = make_text(10 << 20);
  return t;
}

struct Seen {
  std::size_t lines = 0;
  std::size_t elements = 0;
  std::size_t payload_bytes = 0;
};

// Plays the whole text once and tallies what comes out. Every event is serialised, whether or not
// it is a line, so the cost of the payloads is part of the measured time.
Seen run_text(const GameText& t, bool mxp) {
  Seen seen;
  play_bursts(
      t.bursts,
      [&seen](const OutputEvent& e) {
        if (const auto* line = std::get_if<LineEvent>(&e)) {
          ++seen.lines;
          for (const auto& s : line->segments) seen.elements += s.interactable.has_value();
        }
        std::string payload = to_json(e);
        seen.payload_bytes += payload.size();
        benchmark::DoNotOptimize(payload.data());
      },
      mxp);
  return seen;
}

void BM_Mxp(benchmark::State& state, bool mxp) {
  const GameText& t = game_text();
  Seen seen;
  // Only the last iteration's tally is kept, and the checks after the loop look at that one.
  for (auto _ : state) seen = run_text(t, mxp);
  if (seen.lines != t.lines) state.SkipWithError("lines went missing");
  // With MXP off the tags must give no interactables at all, so the expected count is zero.
  if (seen.elements != (mxp ? t.elements : 0)) state.SkipWithError("elements went missing");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * t.lines), benchmark::Counter::kIsRate);
  state.counters["payload MB"] = static_cast<double>(seen.payload_bytes) / 1e6;
}
BENCHMARK_CAPTURE(BM_Mxp, mxp_on, true)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2.0));
BENCHMARK_CAPTURE(BM_Mxp, ansi_only, false)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2.0));

// Prints to the console as usual and also keeps each run's lines/s, so that main can compare the
// two modes afterwards.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    {
      std::lock_guard l(m_);
      // Failed runs are left out, so a benchmark whose counts did not match has no rate in the
      // summary.
      for (const auto& r : runs)
        if (!r.error_occurred) rates[r.benchmark_name()] = r.counters.at("lines/s");
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Matches by prefix because the library appends settings such as the minimum time to the name.
  // Gives 0 when nothing matches.
  double rate_of(const std::string& prefix) const {
    for (const auto& [name, rate] : rates)
      if (name.starts_with(prefix)) return rate;
    return 0;
  }
  std::map<std::string, double> rates;

 private:
  std::mutex m_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Generating the text here keeps that work out of the first benchmark's time.
  const GameText& t = game_text();
  std::printf("game text: %.1f MB, %zu lines (%zu elements) in %zu bursts\n", static_cast<double>(t.bytes) / 1e6,
              t.lines, t.elements, t.bursts.size());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double on = reporter.rate_of("BM_Mxp/mxp_on");
  const double ansi = reporter.rate_of("BM_Mxp/ansi_only");
  // Either rate is 0 if its benchmark failed or was filtered out; the comparison is then skipped,
  // which also avoids dividing by zero. Time is the inverse of rate, hence ansi / on: 800000
  // against 400000 lines/s prints 2.00x.
  if (on > 0 && ansi > 0)
    std::printf("MXP on: %.0f lines/s (target: %.0f lines/s, %s); ANSI only, same bytes: %.0f lines/s; "
                "MXP takes %.2fx its time\n",
                on, kTargetLinesPerSecond, on >= kTargetLinesPerSecond ? "met" : "NOT met", ansi, ansi / on);
  benchmark::Shutdown();
  return 0;
}
