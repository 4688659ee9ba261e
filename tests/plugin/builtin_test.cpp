#include "plugin/builtin.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <asio/post.hpp>
#include <future>

#include "../lib/fake_shell.hpp"
#include "../lib/temp_dir.hpp"
#include "lib/app.hpp"

using namespace brimble;
using brimble::testing::read_file;
using brimble::testing::set_mtime;
using brimble::testing::TempDir;
using brimble::testing::write_file;
namespace fs = std::filesystem;

namespace {

TEST(BuiltinCopy, CopyRules) {
  TempDir t;
  fs::path src = t / "res/builtin-plugins", data = t / "data";
  write_file(src / "map/index.js", "new");
  write_file(src / "map/storage.json", R"({"seed":1})");
  write_file(src / "map/same.js", "shipped");
  write_file(src / "map/sub/deep.js", "never");
  write_file(src / "chat/storage.json", R"({"seed":2})");
  write_file(data / "plugins/map/index.js", "old");
  write_file(data / "plugins/map/storage.json", R"({"user":true})");
  write_file(data / "plugins/map/same.js", "user copy");
  set_mtime(src / "map/index.js", 2000);
  set_mtime(data / "plugins/map/index.js", 1000);  // older: replaced
  set_mtime(src / "map/same.js", 2000, 5);
  set_mtime(data / "plugins/map/same.js", 2000, 5);  // same time: kept

  ASSERT_TRUE(install_builtin_plugins(data, t / "res"));
  EXPECT_EQ(read_file(data / "plugins/map/index.js"), "new");
  EXPECT_EQ(read_file(data / "plugins/map/storage.json"), R"({"user":true})");  // user's storage kept
  EXPECT_EQ(read_file(data / "plugins/map/same.js"), "user copy");
  EXPECT_EQ(read_file(data / "plugins/chat/storage.json"), R"({"seed":2})");  // seeded when missing
  EXPECT_FALSE(fs::exists(data / "plugins/map/sub"));

  // No source folder: nothing to do, success.
  EXPECT_TRUE(install_builtin_plugins(data, t / "nowhere"));
}

TEST(BuiltinCopy, UncreatablePluginFolderStopsTheRest) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir t;
  write_file(t / "res/builtin-plugins/a/x.js", "x");
  fs::create_directories(t / "data/plugins");
  fs::permissions(t / "data/plugins", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = install_builtin_plugins(t / "data", t / "res");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to create plugin dir a: ", 0), 0u) << r.error();
}

TEST(BuiltinCopy, FileInPlaceOfPluginFolderIsReported) {
  TempDir t;
  write_file(t / "res/builtin-plugins/a/x.js", "x");
  write_file(t / "res/builtin-plugins/b/y.js", "y");
  write_file(t / "data/plugins/a", "a file where the folder should be");
  auto r = install_builtin_plugins(t / "data", t / "res");
  // Listing order decides whether b came first; a's failure is reported either way.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to create plugin dir a: ", 0), 0u) << r.error();
}

TEST(FileWatch, ScansReportAddedAndChangedFiles) {
  TempDir t;
  fs::path data = t / "data";
  FileWatchState w;
  EXPECT_TRUE(w.check_changes(data).empty());  // no plugins folder
  fs::create_directories(data / "plugins");
  EXPECT_TRUE(w.check_changes(data).empty());
  // The first plugin fills an empty snapshot: no event.
  write_file(data / "plugins/one/main.js", "1");
  EXPECT_TRUE(w.check_changes(data).empty());
  // A second plugin is reported through its file.
  write_file(data / "plugins/two/main.js", "2");
  EXPECT_EQ(w.check_changes(data), (std::vector<std::pair<std::string, std::string>>{{"two", "main.js"}}));
  // Stored values (with their temporary files and unreadable copies kept aside), files still
  // being written, sub-folders and deletions are never reported.
  write_file(data / "plugins/one/storage.json", "{}");
  write_file(data / "plugins/one/.storage.json.tmp-0a1b2c3d", "{}");
  write_file(data / "plugins/one/storage.json.unreadable-0a1b2c3d", "[");
  write_file(data / "plugins/one/.main.js.tmp-deadbeef", "half");
  write_file(data / "plugins/one/sub/x.js", "x");
  fs::remove(data / "plugins/two/main.js");
  EXPECT_TRUE(w.check_changes(data).empty());
  // A changed time is reported.
  set_mtime(data / "plugins/one/main.js", 12345);
  EXPECT_EQ(w.check_changes(data), (std::vector<std::pair<std::string, std::string>>{{"one", "main.js"}}));
}

TEST(FileWatch, WatcherEmitsOncePerPluginPerTick) {
  TempDir t;
  fs::path data = t / "data";
  write_file(data / "plugins/p/a.js", "a");
  brimble::testing::FakeShell shell;
  App app(shell, 1);
  // Ticks far apart, so the writes below fall between two of them even on a loaded machine.
  start_file_watcher(app, data, std::chrono::milliseconds(1000));
  // One runtime thread runs in order: once this has run, the first snapshot is taken.
  std::promise<void> snapshot_taken;
  asio::post(app.runtime(), [&] { snapshot_taken.set_value(); });
  snapshot_taken.get_future().wait();
  for (const char* f : {"a.js", "b.js", "c.js"}) {
    write_file(data / "plugins/p" / f, "changed");
    set_mtime(data / "plugins/p" / f, 99999);
  }
  write_file(data / "plugins/p/storage.json", "{}");
  ASSERT_TRUE(shell.wait_events(1, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  auto ev = shell.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "plugin-changed");
  EXPECT_EQ(ev[0].second.rfind(R"({"plugin_id":"p","file_name":")", 0), 0u) << ev[0].second;
  app.stop();
}

}  // namespace
