/*
 * Wipes folder trees built in a temporary folder, using a FakeShell that supplies the app's folder
 * paths and counts restarts. The tests go through the wipe() helper, which captures the
 * diagnostics, passes on the folders whose logs stay and returns the answer. They then compare
 * what is left on disk with the messages and the restart count, since a restart may follow only a
 * complete wipe. Two tests run in a forked child, one to give up root's rights and one because the
 * process's own write gate stays shut once a wipe has used it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <thread>

#include "../lib/fake_shell.hpp"
#include "settings/settings_file.hpp"
#include "settings/wipe.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

// The two outputs are kept apart because they differ in form: `said` has one diagnostic line per
// failure, while `answer` carries a single sentence that lists them all.
struct Wiped {
  std::string said;  // what went to standard error
  Result<void> answer;
};

// A gate of the test's own unless one is given: the process's gate stays open for the others.
Wiped wipe(FakeShell& shell, std::vector<fs::path> keep = {}, settings::LocalWriteGate* writes = nullptr) {
  settings::LocalWriteGate own;
  char* buf = nullptr;
  std::size_t len = 0;
  // The stream grows a heap buffer by itself. `buf` and `len` are set only when the stream is
  // flushed or closed, so they must not be read before the fclose below.
  std::FILE* diag = ::open_memstream(&buf, &len);
  auto answer = settings::wipe_all_local_data(shell, {std::move(keep), diag, writes ? writes : &own});
  std::fclose(diag);
  // Copies by length before the buffer is freed. The buffer comes from malloc, so std::free is the
  // matching release.
  Wiped out{std::string(buf, len), std::move(answer)};
  std::free(buf);
  return out;
}

// symlink_status looks at the link itself, so a link whose target does not exist still counts as
// one.
bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

}  // namespace

TEST(Wipe, EmptiesTheFoldersOnceKeepsThemAndRestarts) {
  TempDir d;
  fs::path data = d.path / "data", config = d.path / "config";
  write_file(data / "settings.json", "{}");
  write_file(data / "profiles" / "a.json", "{}");
  write_file(data / "profiles" / "b.json", "{}");
  for (const char* p : {"p1", "p2", "p3"}) write_file(data / "plugins" / p / "manifest.json", "{}");
  write_file(data / "credentials.enc", "x");
  write_file(config / "c.ini", "x");
  FakeShell shell;
  shell.data_dir = data;
  // The "." in the path makes the text differ from data_dir, so comparing the strings alone would
  // not show that both name one folder.
  shell.local_data_dir = d.path / "." / "data";  // the same folder by another name
  shell.config_dir = config;
  shell.cache_dir = d.path / "no-cache";  // missing: nothing said
  auto w = wipe(shell);
  EXPECT_TRUE(w.answer);
  // An empty text means that neither the second name for the data folder nor the absent cache
  // folder was reported as a failure.
  EXPECT_EQ(w.said, "");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(names_in(data).empty());
  EXPECT_TRUE(names_in(config).empty());
  EXPECT_FALSE(on_disk(d.path / "no-cache"));
  EXPECT_EQ(shell.restarts, 1);

  FakeShell none;  // nothing resolves: still restarts
  EXPECT_EQ(wipe(none).said, "");
  EXPECT_EQ(none.restarts, 1);
}

TEST(Wipe, LinksGoAsLinksAtEveryDepthAndTheirTargetsStay) {
  TempDir d;
  fs::path data = d.path / "data", outside = d.path / "outside", linked = d.path / "linked-config";
  // These files lie outside the app's folders and can be reached only through links. A wipe that
  // followed a link at any depth would delete them.
  write_file(outside / "keep.txt", "kept");
  write_file(outside / "file.json", "kept too");
  write_file(linked / "c.ini", "the folder a linked config folder points to");
  write_file(data / "x", "");
  fs::create_directories(data / "nested" / "deeper");
  fs::create_symlink(outside, data / "top-link");
  fs::create_symlink(outside, data / "nested" / "deeper" / "inner-link");
  fs::create_symlink(outside / "file.json", data / "nested" / "file-link");
  // App folders that are links themselves: to a folder elsewhere, to the data folder, to nothing.
  fs::create_symlink(linked, d.path / "config");
  // Two folders of the shell now lead to the same place, one directly and one through a link. The
  // link is to be removed, while the data folder itself stays and is emptied.
  fs::create_symlink(data, d.path / "cache");
  fs::create_symlink(d.path / "none", d.path / "local");
  FakeShell shell;
  shell.data_dir = data;
  shell.config_dir = d.path / "config";
  shell.cache_dir = d.path / "cache";
  shell.local_data_dir = d.path / "local";
  auto w = wipe(shell);
  EXPECT_TRUE(w.answer) << w.answer.error();
  EXPECT_EQ(w.said, "");
  // names_in throws for a folder that does not exist, so this also proves that the data folder is
  // still there.
  EXPECT_TRUE(names_in(data).empty());
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"file.json", "keep.txt"}));
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");
  EXPECT_EQ(read_file(outside / "file.json"), "kept too");
  EXPECT_EQ(read_file(linked / "c.ini"), "the folder a linked config folder points to");
  for (const char* link : {"config", "cache", "local"}) EXPECT_FALSE(is_link(d.path / link)) << link;
  EXPECT_EQ(shell.restarts, 1);
}

// The chosen log folder and the open log's folder keep their logs, wherever they lie in the
// app's folders; everything else around them goes.
TEST(Wipe, LogFoldersInsideTheAppFoldersKeepTheirLogs) {
  TempDir d;
  fs::path data = d.path / "data", config = d.path / "config";
  // One folder lies directly in data, the other three levels down in config, so its parents "a"
  // and "b" must survive while their other contents go.
  fs::path chosen = data / "logs", open = config / "a" / "b" / "open-logs";
  write_file(data / "settings.json", "{}");
  write_file(chosen / "Bob_2026-01-02_03-04.html", "a log");
  write_file(chosen / "session_2026-01-02_03-05.txt", "a log");
  write_file(chosen / "notes.md", "no log");
  write_file(chosen / "sub.log" / "x.txt", "a folder is no log");
  write_file(open / "Bob_2026-01-02_03-06.log", "the open log");
  write_file(config / "a" / "other.txt", "goes");
  write_file(config / "a" / "b" / "c.ini", "goes");
  FakeShell shell;
  shell.data_dir = data;
  shell.config_dir = config;
  auto w = wipe(shell, {chosen, open});
  EXPECT_TRUE(w.answer) << w.answer.error();
  EXPECT_EQ(names_in(data), std::vector<std::string>{"logs"});
  // In a kept folder only files with a log's extension stay. notes.md goes, and so does "sub.log",
  // because it is a folder despite its name, along with the x.txt inside it.
  EXPECT_EQ(names_in(chosen), (std::vector<std::string>{"Bob_2026-01-02_03-04.html", "session_2026-01-02_03-05.txt"}));
  EXPECT_EQ(names_in(config), std::vector<std::string>{"a"});
  EXPECT_EQ(names_in(config / "a"), std::vector<std::string>{"b"});
  EXPECT_EQ(names_in(config / "a" / "b"), std::vector<std::string>{"open-logs"});
  EXPECT_EQ(read_file(open / "Bob_2026-01-02_03-06.log"), "the open log");

  // The data folder itself chosen: its logs stay, the rest goes.
  write_file(data / "settings.json", "{}");
  write_file(data / "direct.txt", "a log");
  // The keep list now holds just the data folder, so the "logs" folder spared by the first wipe is
  // an ordinary subfolder this time and goes with its contents.
  EXPECT_TRUE(wipe(shell, {data}).answer);
  EXPECT_EQ(names_in(data), std::vector<std::string>{"direct.txt"});
}

TEST(Wipe, WhatCouldNotBeRemovedIsNamedAndNothingRestarts) {
  TempDir d;
  fs::path data = d.path / "data", config = d.path / "config";
  write_file(data, "a file where the data folder should be");
  write_file(config / "a.json", "x");
  // Deleting a file needs write permission on its folder, not on the file. The 0555 mode set on
  // "protected" below is therefore what holds this file in place, while 0777 on the folders above
  // lets the unprivileged child remove everything else.
  write_file(config / "protected" / "readonly.txt", "x");
  write_file(config / "z.json", "x");
  ::chmod((config / "protected" / "readonly.txt").c_str(), 0444);
  ::chmod((config / "protected").c_str(), 0555);
  ::chmod(config.c_str(), 0777);
  ::chmod(d.path.c_str(), 0777);
  // A user's wipe: root would remove the protected folder regardless.
  int status = in_child(
      [&] {
        FakeShell shell;
        shell.data_dir = data;
        shell.config_dir = config;
        auto w = wipe(shell);
        // Failures come in the order in which the folders are handled, data before config. A
        // failure does not end the wipe: a.json and z.json both go, although "protected" cannot be
        // removed.
        std::string said = "[wipe] read_dir(" + data.string() + ") failed: Not a directory\n[wipe] could not remove " +
                           (config / "protected").string() + ": Permission denied\n";
        std::string answer =
            "Not everything could be removed, and nothing more is saved until Brimble restarts. Still there: " +
            data.string() + " (Not a directory); " + (config / "protected").string() + " (Permission denied)";
        if (w.said != said || w.answer || w.answer.error() != answer) {
          std::fprintf(stderr, "said: %s\nanswered: %s\n", w.said.c_str(), w.answer ? "" : w.answer.error().c_str());
          return 1;
        }
        // The exit status tells the parent what went wrong: 1 for a wrong text, 2 for a restart
        // after an incomplete wipe. in_child itself uses 120 when it cannot drop root's rights.
        return shell.restarts == 0 ? 0 : 2;
      },
      true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(names_in(config), std::vector<std::string>{"protected"});
  EXPECT_EQ(read_file(data), "a file where the data folder should be");
  ::chmod((config / "protected").c_str(), 0755);
}

// The process's own gate, in a child: a write under way is waited for, and none comes after.
TEST(Wipe, OtherWritersStopFirstAndStayStopped) {
  TempDir d;
  fs::path data = d.path / "data";
  write_file(data / "settings.json", "{}");
  int status = in_child([&] {
    // Once the wipe has closed this gate, later saves in the same process are refused. The fork
    // confines that to the child, so tests that run afterwards in the parent can still save.
    auto& gate = settings::local_writes();
    // Makes the order certain: the wipe starts only after the writer has its ticket. Without this
    // wait the wipe could close the gate first, and the case of a write under way would not be
    // tested.
    std::promise<void> holding;
    // A save that began before the wipe and ends after the wipe was asked for.
    std::thread writer([&] {
      // Held until the lambda returns, so the ticket is given back only after late.json has been
      // written.
      auto ticket = gate.enter();
      holding.set_value();
      // Gives the wipe time to reach the gate and wait there. A wipe that did not wait would
      // finish during this pause, and late.json would then turn up in the emptied folder.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      write_file(data / "profiles" / "late.json", "{}");
    });
    holding.get_future().wait();
    FakeShell shell;
    shell.data_dir = data;
    auto w = wipe(shell, {}, &gate);
    writer.join();
    if (!w.answer || shell.restarts != 1) return 1;
    if (!names_in(data).empty()) return 2;  // the late file went with the rest
    // A save is stopped at its first step, creating the profiles folder, so the gate's message
    // arrives behind that step's prefix. The direct replace_file call below returns the message
    // bare.
    auto saved = settings::save_settings_to_disk(data, AppSettings{});
    if (saved || saved.error() != "Failed to create profiles directory: " + std::string(settings::kWritesStopped))
      return 3;
    auto replaced = settings::replace_file(data / "settings.json", "{}", 0600);
    if (replaced || replaced.error() != settings::kWritesStopped) return 4;
    // Neither refused write may leave a trace, not even an empty folder. Statuses 1 to 5 tell the
    // parent which check failed.
    return names_in(data).empty() ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}
