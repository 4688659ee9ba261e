#pragma once
// Temporary folders, fake programs on PATH and a recording shell for the service tests.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../lib/temp_dir.hpp"
#include "../support/env_var.hpp"
#include "../support/eventually.hpp"
#include "../support/fixtures.hpp"
#include "lib/shell.hpp"

namespace svc_test {

namespace fs = std::filesystem;

inline fs::path fixtures() { return brimble::testing::fixtures_dir() / "services"; }

using brimble::testing::EnvVar;
using brimble::testing::eventually;
using brimble::testing::read_file;
using brimble::testing::TempDir;
using brimble::testing::write_file;

// A folder with copies of the named fake programs, put first on PATH (or alone, when
// `only` is set, so real programs of that name are not found either).
class FakeBin {
 public:
  explicit FakeBin(const std::vector<std::string>& programs, bool only = false)
      : path_("PATH", make(programs) + (only ? std::string() : ":/usr/bin:/bin")) {}
  const fs::path& dir() const { return dir_.path; }

 private:
  std::string make(const std::vector<std::string>& programs) {
    for (auto& p : programs) {
      fs::copy_file(fixtures() / "bin" / p, dir_ / p);
      ::chmod((dir_ / p).c_str(), 0755);
    }
    return dir_.path.string();
  }
  TempDir dir_;
  EnvVar path_;
};

// The calls recorded by a fake program: pid -> argv (without argv[0]).
inline std::map<int, std::vector<std::string>> recorded_calls(const fs::path& dir) {
  std::map<int, std::vector<std::string>> out;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind("call.", 0) != 0) continue;
    std::string raw = read_file(e.path());
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (raw[i] == '\0') {
        args.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    out[std::stoi(name.substr(5))] = args;
  }
  return out;
}

struct ShownBox {
  std::string title, message, button;
};

// Records message boxes; everything else is inert.
class RecordingShell : public brimble::Shell {
 public:
  std::vector<ShownBox> boxes;
  std::vector<std::string> events;  // what happened, in order ("box", "open:<url>")

  void emit(std::string_view, std::string) override {}
  std::optional<fs::path> app_data_dir() override { return std::nullopt; }
  std::optional<fs::path> resource_dir() override { return std::nullopt; }
  void message_box(std::string_view title, std::string_view message, std::string_view button) override {
    boxes.push_back({std::string(title), std::string(message), std::string(button)});
    events.push_back("box");
  }
  void pick_folder(std::string_view, std::function<void(std::optional<fs::path>)> done) override { done(std::nullopt); }
  void notify(std::string_view, std::string_view) override {}
  void restart() override {}
};

}  // namespace svc_test
