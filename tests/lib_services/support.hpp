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

#include "lib/shell.hpp"

namespace svc_test {

namespace fs = std::filesystem;

inline fs::path fixtures() { return fs::path(BRIMBLE_FIXTURES) / "services"; }

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brimble-svc-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for the test's lifetime.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A folder with copies of the named fake programs, put first on PATH (or alone, when
// `only` is set, so real programs of that name are not found either).
class FakeBin {
 public:
  explicit FakeBin(const std::vector<std::string>& programs, bool only = false)
      : path_("PATH", make(programs) + (only ? std::string() : ":/usr/bin:/bin")) {}
  const fs::path& dir() const { return dir_.path(); }

 private:
  std::string make(const std::vector<std::string>& programs) {
    for (auto& p : programs) {
      fs::copy_file(fixtures() / "bin" / p, dir_ / p);
      ::chmod((dir_ / p).c_str(), 0755);
    }
    return dir_.path().string();
  }
  TempDir dir_;
  EnvGuard path_;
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

template <class F>
bool eventually(F&& cond, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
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
