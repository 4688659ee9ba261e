// `get_plugins` over 200 plugin folders (each with a manifest declaring a panel, a script,
// panel files, a README and stored values), beside its floor: listing the plugins folder and
// reading every manifest whole without parsing it, in the same iterations. The list alone
// is timed on the thread's CPU clock; the command, through the dispatcher and the state
// lock, on the wall clock. Target: the command's median ≤ 3 ms.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "../tests/lib/fake_shell.hpp"
#include "beside_floor.hpp"
#include "lib/app.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "plugin/store.hpp"
#include "short_form.hpp"

namespace {

using namespace brimble;
namespace fs = std::filesystem;
constexpr int kPlugins = 200;

void put(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

struct Folders {
  fs::path root;
  Folders() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("brimble-bench-plugins-" + std::to_string(rd()));
    for (int i = 0; i < kPlugins; ++i) {
      std::string id = "plugin-" + std::to_string(i);
      fs::path dir = root / "plugins" / id;
      put(dir / "manifest.json",
          "{\n  \"id\": \"" + id + "\",\n  \"name\": \"Plugin " + std::to_string(i) +
              "\",\n  \"version\": \"1." + std::to_string(i % 7) + ".0\",\n  \"author\": \"Someone\",\n" +
              "  \"description\": \"Shows a panel with things the game tells you about.\",\n" +
              "  \"main\": \"index.js\",\n  \"load_order\": " + std::to_string(i % 5 - 2) + ",\n" +
              "  \"builtin\": " + (i < 5 ? "true" : "false") + ",\n  \"permissions\": [\"storage\", \"gmcp\"],\n" +
              "  \"minClientVersion\": \"1.10.0\",\n  \"panel\": {\"html\": \"panel.html\", \"css\": \"panel.css\", " +
              "\"title\": \"Panel " + std::to_string(i) + "\", \"default_dock\": \"right\", \"default_width\": 320}\n}\n");
      put(dir / "index.js", std::string(4000, 'j'));
      put(dir / "panel.html", "<div class=\"p\"></div>");
      put(dir / "panel.css", ".p { color: red; }");
      put(dir / "README.md", "# Plugin\n");
      put(dir / "storage.json", "{}");
    }
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

// The floor: list the plugins folder and read each manifest whole.
void bare_read() {
  fs::path plugins = folders().root / "plugins";
  DIR* d = ::opendir(plugins.c_str());
  char buf[4096];
  std::size_t total = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = ::open((plugins / e->d_name / "manifest.json").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) total += static_cast<std::size_t>(n);
    ::close(fd);
  }
  ::closedir(d);
  benchmark::DoNotOptimize(total);
}

void BM_ScanPlugins200(benchmark::State& state) {
  const fs::path data = folders().root;
  std::size_t n = 0;
  bench::beside_floor(state, [&] { n = scan_plugins(data).value().size(); }, bare_read);
  state.counters["plugins"] = static_cast<double>(n);
}

void BM_GetPluginsCommand200(benchmark::State& state) {
  brimble::testing::FakeShell shell;
  App app{shell, 2};
  app.state = std::make_shared<AppStateHolder>();
  app.state->state.data_dir = folders().root;
  std::size_t bytes = 0;
  auto call = [&] {
    std::promise<std::string> p;
    Dispatcher(app).dispatch("get_plugins", "{}", [&p](bool, std::string t) { p.set_value(std::move(t)); });
    bytes = p.get_future().get().size();
  };
  bench::beside_floor<bench::WallClock>(state, call, bare_read);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  app.stop();
  app.state.reset();
}

BENCHMARK(BM_ScanPlugins200)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(300));
BENCHMARK(BM_GetPluginsCommand200)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(300));

}  // namespace

BENCHMARK_MAIN();
