// Session log appends and settings export/import.
// - 100,000 log_append calls of 80-column lines, each under the state lock, beside the baseline
//   of bare write(2) pairs (text, then line feed) to the same kind of file, in the same run;
//   the rate through the dispatcher (with its blocking-pool hop) is printed too.
// - Export and import of 200 profiles of 20 KB and 20 plugin stores of 500 KB, with 10 MB of
//   logs beside them that the archive leaves out, beside the baseline of copying the same files.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <unistd.h>

#include "../tests/lib/fake_shell.hpp"
#include "base/async_mutex.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/setup.hpp"
#include "base/zip.hpp"
#include "settings/archive.hpp"
#include "settings/session_log.hpp"
#include "short_form.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brimble;
constexpr int kLines = 100000;

struct Scratch {
  fs::path path;
  Scratch() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("brimble-bench-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::string line80(int i) {
  std::string s = "[" + std::to_string(i) + "] The troll hits you with a rusty axe in the market square. ";
  while (s.size() < 80) s += 'x';
  s.resize(80);
  return s;
}

void BM_LogAppendUnderLock(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) lines.push_back(line80(i));
  AsyncMutex mutex;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<settings::SessionLogFile> file;
    std::string format = "plain";
    settings::LogSlot slot{file, format};
    fs::remove(scratch().path / "bench.txt");  // a log is only ever a new file
    if (!settings::log_start(slot, {"bench.txt", "plain", scratch().path.string(), "Bob"})) state.SkipWithError("start");
    asio::io_context io;
    state.ResumeTiming();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < kLines; ++i) {
        auto g = co_await mutex.lock();
        if (!settings::log_append(slot, lines[i % lines.size()])) state.SkipWithError("append");
      }
    }, asio::detached);
    io.run();
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogAppendUnderLock)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2.0));

void BM_BareWritePairs(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) lines.push_back(line80(i));
  for (auto _ : state) {
    state.PauseTiming();
    int fd = ::open((scratch().path / "bare.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    state.ResumeTiming();
    for (int i = 0; i < kLines; ++i) {
      const std::string& l = lines[i % lines.size()];
      if (::write(fd, l.data(), l.size()) < 0 || ::write(fd, "\n", 1) < 0) state.SkipWithError("write");
    }
    state.PauseTiming();
    ::close(fd);
    state.ResumeTiming();
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareWritePairs)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2.0));

std::string records(std::size_t size, std::mt19937& rng) {
  std::string s = "{\n  \"records\": [\n";
  while (s.size() < size) s += "    {\"id\": " + std::to_string(rng()) + ", \"pattern\": \"^You see (\\\\w+)$\"},\n";
  s.resize(size);
  return s;
}

void put(const fs::path& p, std::size_t size, std::mt19937& rng) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << records(size, rng);
}

// Profile `n`'s file, of about `size` bytes, that reads as one under its own id: an import checks them.
void put_profile(const fs::path& profiles, int n, std::size_t size, std::mt19937& rng) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  fs::path p = profiles / (std::string(id) + ".json");
  fs::create_directories(p.parent_path());
  std::string s = "{\"id\": \"" + std::string(id) + "\", \"host\": \"h\", \"port\": 23, "
                  "\"auto_connect\": false, \"inter_command_delay_ms\": 0, \"triggers\": [], \"aliases\": [], "
                  "\"timers\": [], \"vitals_triggers\": [], \"name\": \"";
  while (s.size() + 2 < size) s += std::to_string(rng() % 10);
  std::ofstream(p, std::ios::binary) << s << "\"}";
}

fs::path data_folder() {
  static fs::path data = [] {
    fs::path d = scratch().path / "data";
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) put_profile(d / "profiles", i, 20 * 1024, rng);
    for (int i = 0; i < 20; ++i) put(d / "plugins" / ("plugin" + std::to_string(i)) / "storage.json", 500 * 1024, rng);
    for (int i = 0; i < 10; ++i) put(d / "logs" / ("log" + std::to_string(i) + ".log"), 1024 * 1024, rng);
    return d;
  }();
  return data;
}

void BM_Export(benchmark::State& state) {
  fs::path data = data_folder();
  std::string dest = (scratch().path / "export.zip").string();
  for (auto _ : state)
    if (!settings::export_settings(data, dest)) state.SkipWithError("export");
  state.counters["archive MB"] = static_cast<double>(fs::file_size(dest)) / 1e6;
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2.0));

void BM_Import(benchmark::State& state) {
  fs::path data = data_folder();
  std::string src = (scratch().path / "import.zip").string();
  if (!settings::export_settings(data, src)) state.SkipWithError("export");
  fs::path into = scratch().path / "imported";
  fs::create_directories(into);
  for (auto _ : state)
    if (!settings::import_settings(into, src)) state.SkipWithError("import");
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2.0));

// Baseline: reading and writing the same files once, without an archive.
void BM_CopyFiles(benchmark::State& state) {
  fs::path data = data_folder();
  fs::path to = scratch().path / "copy";
  fs::create_directories(to);
  for (auto _ : state) {
    for (const char* sub : {"profiles", "plugins"})
      fs::copy(data / sub, to / sub, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}
BENCHMARK(BM_CopyFiles)->Unit(benchmark::kMillisecond)->MinTime(bench::min_time(2.0));

// Hostile archives: one that unpacks to 2000 MiB from about 2 MB, and one of 60,000 small
// members. Each import is refused at the bounds, with nothing written.
std::string hostile_archive(bool many) {
  fs::path p = scratch().path / (many ? "many.zip" : "bomb.zip");
  if (!fs::exists(p)) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    zip::ZipWriter w(fd, 1700000000);
    if (many) {
      for (int i = 0; i < 60000; ++i) (void)w.begin("profiles/n" + std::to_string(i) + ".txt"), (void)w.write("x");
    } else {
      const std::string part(std::size_t{16} << 20, ' ');
      for (int i = 0; i < 125; ++i) (void)w.begin("profiles/big" + std::to_string(i) + ".txt"), (void)w.write(part);
    }
    (void)w.finish();
    ::close(fd);
  }
  return p.string();
}

// The program's commands on a data folder of its own, as the page reaches them.
struct BenchProgram {
  testing::FakeShell shell;
  std::unique_ptr<App> app;
  std::unique_ptr<Dispatcher> d;
  explicit BenchProgram(const fs::path& data) {
    shell.data_dir = data;
    app = std::make_unique<App>(shell);
    SetupSteps steps;
    steps.roots = ResourceRoots{scratch().path / "res", {}};
    run_setup(*app, steps);
    d = std::make_unique<Dispatcher>(*app);
  }
  ~BenchProgram() { app->stop(); }
};

struct ImportRun {
  double worst_wait_ms = 0, import_ms = 0;
  std::string answer;
};

// The longest wait of a get_settings asked again and again while an import of `zip` runs,
// the import's own time and its answer, through the dispatcher as the page asks.
ImportRun get_settings_wait_ms(const std::string& zip) {
  std::error_code ec;
  fs::remove_all(scratch().path / "waits", ec);
  BenchProgram p(scratch().path / "waits");
  Dispatcher& d = *p.d;
  std::atomic<bool> done{false};
  auto t0 = std::chrono::steady_clock::now();
  ImportRun run;
  d.dispatch("import_settings", R"({"zipPath":")" + zip + "\"}", [&](bool, std::string text) {
    run.import_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    run.answer = std::move(text);
    done = true;
  });
  double& worst = run.worst_wait_ms;
  while (!done) {
    std::promise<void> answered;
    auto t = std::chrono::steady_clock::now();
    d.dispatch("get_settings", "{}", [&](bool, std::string) { answered.set_value(); });
    answered.get_future().wait();
    worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  return run;
}

// Bytes an import leaves in the data folder when refused.
std::uintmax_t bytes_under(const fs::path& dir) {
  std::uintmax_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) n += it->file_size(ec);
  return n;
}

// The same appends as the page sends them: through the dispatcher, one reply each.
double dispatcher_rate() {
  BenchProgram p(scratch().path / "app");
  Dispatcher& d = *p.d;
  std::promise<void> started;
  std::error_code gone;
  fs::remove(scratch().path / "d.txt", gone);  // a log is only ever a new file
  d.dispatch("log_start",
             R"({"filename":"d.txt","format":"plain","folder":")" + scratch().path.string() + R"(","character":""})",
             [&](bool, std::string) { started.set_value(); });
  started.get_future().wait();
  std::string args = R"({"text":")" + line80(1) + "\"}";
  std::atomic<int> left{kLines};
  std::promise<void> done;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i)
    d.dispatch("log_append", args, [&](bool, std::string) {
      if (--left == 0) done.set_value();
    });
  done.get_future().wait();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return kLines / secs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Collect : benchmark::ConsoleReporter {
    std::map<std::string, Run> runs;
    void ReportRuns(const std::vector<Run>& rs) override {
      for (const auto& r : rs) runs[r.benchmark_name().substr(0, r.benchmark_name().find('/'))] = r;
      ConsoleReporter::ReportRuns(rs);
    }
  } rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto rate = [&](const char* n) { return rep.runs.count(n) ? rep.runs[n].counters["lines/s"].value : 0.0; };
  auto ms = [&](const char* n) {
    return rep.runs.count(n) ? rep.runs[n].GetAdjustedRealTime() : 0.0;
  };
  std::printf("\nlog_append under the state lock: %.0f lines/s (target: at least 200000)\n", rate("BM_LogAppendUnderLock"));
  std::printf("baseline, bare write(2) pairs:   %.0f lines/s\n", rate("BM_BareWritePairs"));
  std::printf("through the dispatcher:          %.0f lines/s (printed only)\n", dispatcher_rate());
  std::printf("export: %.0f ms, import: %.0f ms (target: under 1000 ms each); baseline, copying the files: %.0f ms\n",
              ms("BM_Export"), ms("BM_Import"), ms("BM_CopyFiles"));
  for (bool many : {false, true}) {
    std::string zip = hostile_archive(many);
    auto run = get_settings_wait_ms(zip);
    std::printf("import of %s (%.1f MB): %s after %.0f ms, %ju bytes left in the data folder; "
                "longest get_settings wait meanwhile %.1f ms (printed only)\n",
                many ? "60,000 members" : "2000 MiB unpacked", static_cast<double>(fs::file_size(zip)) / 1e6,
                run.answer.c_str(), run.import_ms, bytes_under(scratch().path / "waits"), run.worst_wait_ms);
  }
  {
    // The largest import taken: 10,000 members; the lock is held for the renames only.
    fs::path p = scratch().path / "most.zip";
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    zip::ZipWriter w(fd, 1700000000);
    for (int i = 0; i < 10000; ++i) (void)w.begin("profiles/n" + std::to_string(i) + ".txt"), (void)w.write("x");
    (void)w.finish();
    ::close(fd);
    auto run = get_settings_wait_ms(p.string());
    std::printf("import of 10,000 members: %s after %.0f ms; longest get_settings wait meanwhile %.1f ms (printed only)\n",
                run.answer.c_str(), run.import_ms, run.worst_wait_ms);
  }
  return 0;
}
