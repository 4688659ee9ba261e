#pragma once
// Shared pieces of the plugin tests: plugin folders on disk and a switch that makes the
// next rename onto a chosen path fail.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "../lib/fake_shell.hpp"
#include "../lib/temp_dir.hpp"
#include "lib/app.hpp"
#include "lib/app_state.hpp"

namespace brimble::testing {

// Writes <dir>/manifest.json with the given fields inside the braces.
inline void write_manifest(const std::filesystem::path& dir, const std::string& fields) {
  write_file(dir / "manifest.json", "{" + fields + "}");
}

inline std::string manifest_fields(const std::string& id, const std::string& extra = "",
                                   const std::string& version = "1.0.0") {
  return R"("id":")" + id + R"(","name":"N )" + id + R"(","version":")" + version + "\"" +
         (extra.empty() ? "" : "," + extra);
}

// An application with a fake shell and a state whose data folder is a temporary one.
struct AppFixture : ::testing::Test {
  TempDir t;
  std::filesystem::path data = t / "data";
  FakeShell shell;
  App app{shell, 2};
  AppFixture() {
    app.state = std::make_shared<AppStateHolder>();
    app.state->state.data_dir = data;
  }
  ~AppFixture() override {
    app.stop();
    app.state.reset();
  }
};

// While set, rename() onto a path ending in this text fails with EIO (fault.cpp).
extern std::atomic<const char*> fail_rename_onto;
// While set, fsync() waits until it is cleared; fsyncs_held counts the calls held (fault.cpp).
extern std::atomic<bool> hold_fsync;
extern std::atomic<int> fsyncs_held;

}  // namespace brimble::testing
