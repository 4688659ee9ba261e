// Modes of the data folder's files and folders, and the clean-up of interrupted saves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "settings/file_io.hpp"
#include "settings/profile.hpp"
#include "settings/settings_file.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

// Exact modes under very different masks show that they do not depend on the mask. With 0277, a
// plain create with 0600 would give 0400 and a folder made with 0700 would get 0500, without the
// owner's write bit; with 0000 nothing would be taken away from a wider mode.
TEST(PrivateFiles, SettingsProfilesAndFoldersAreOwnerOnlyWhateverTheMask) {
  for (mode_t mask : {0000, 0022, 0077, 0277}) {
    SCOPED_TRACE(mask);
    TempDir d;
    fs::path data = d.path / "new" / "data";
    Profile p;
    p.id = Uuid::random_v4();
    p.name = "p";
    // The mask belongs to the whole process. It is put back before the first ASSERT, so a failure
    // cannot carry it into later tests.
    mode_t old = ::umask(mask);
    auto saved = settings::save_settings_to_disk(data, AppSettings{});
    auto stored = settings::save_profile_to_disk(data, p);
    ::umask(old);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(mode_of(data / "settings.json"), 0600u);
    EXPECT_EQ(mode_of(data / "profiles" / (p.id.str() + ".json")), 0600u);
    // Covers the missing parent "new" as well as the data folder, and the plugins folder, which is
    // made although nothing is saved in it.
    for (const char* dir : {"new", "new/data", "new/data/profiles", "new/data/plugins"})
      EXPECT_EQ(mode_of(d.path / dir), 0700u) << dir;
  }
}

TEST(PrivateFiles, ExistingFoldersAreLeftAsTheyAre) {
  TempDir d;
  fs::create_directories(d.path / "profiles");
  ::chmod(d.path.c_str(), 0750);
  // Only the missing plugins folder gets 0700; the data folder keeps the group bits the user gave
  // it.
  ASSERT_TRUE(settings::ensure_dirs(d.path));
  EXPECT_EQ(mode_of(d.path), 0750u);
  EXPECT_EQ(mode_of(d.path / "plugins"), 0700u);
}

// A temporary name is a dot, a target name that is not empty, ".tmp-" and exactly eight lower-case
// hex digits. Anything looser could match a user's own file, which the clean-up would then delete.
TEST(StaleTemps, OnlyOurOwnNamesAreTemporary) {
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {".credentials.enc.tmp-1a2b3c4d", true},
      {".settings.json.tmp-00000000", true},
      {".0f8e2a44-8d3c-4a6e-9a4f-7b1f5e3c2d10.json.tmp-deadbeef", true},
      {"settings.json.tmp-1a2b3c4d", false},   // not hidden
      {".settings.json.tmp-1a2b3c4", false},   // seven digits
      {".settings.json.tmp-1a2b3c4d5", false}, // nine
      {".settings.json.tmp-1A2B3C4D", false},  // upper case: never written
      {".settings.json.tmp-1a2b3c4g", false},
      {".settings.json.tmp1a2b3c4d", false},
      {".tmp-1a2b3c4d", false},                // no target name
      {"settings.json", false},
      {".hidden", false},
  };
  for (auto& c : cases) EXPECT_EQ(settings::is_temp_name(c.name), c.ours) << c.name;
}

TEST(StaleTemps, RemovedFromTheDataFolderProfilesAndPluginFoldersOnly) {
  TempDir d;
  const fs::path data = d.path;
  write_file(data / "credentials.enc", "kept");
  write_file(data / ".credentials.enc.tmp-1a2b3c4d", "older secrets");
  write_file(data / ".settings.json.tmp-deadbeef", "{}");
  write_file(data / "profiles" / ".0f8e2a44-8d3c-4a6e-9a4f-7b1f5e3c2d10.json.tmp-0123abcd", "{}");
  write_file(data / "profiles" / "notes.tmp-0123abcd", "kept");
  write_file(data / ".settings.json.tmp-1A2B3C4D", "kept");
  write_file(data / "plugins" / "p" / ".storage.json.tmp-12345678", "{}");
  write_file(data / "plugins" / "p" / ".a.tmp-12345678", "a killed install's copy");
  write_file(data / "plugins" / "p" / "deep" / ".a.tmp-12345678", "only the plugin's own folder is looked at");
  write_file(data / "outside" / ".a.tmp-12345678", "reached through a link");
  fs::create_symlink(data / "outside", data / "plugins" / "linked");
  // A folder and, below, a link both carry a matching name: the clean-up must leave them, as it
  // removes regular files only.
  fs::create_directories(data / ".dir.tmp-12345678");
  write_file(d.path / "elsewhere", "target of a link");
  fs::create_symlink(d.path / "elsewhere", data / ".link.tmp-12345678");

  settings::remove_stale_temp_files(data);

  std::vector<std::string> left;
  // is_directory() follows links, so the second test is needed to list a link to a folder. The
  // iterator does not enter such links, so plugins/linked appears once, without its contents.
  for (auto& e : fs::recursive_directory_iterator(data))
    if (!e.is_directory() || e.is_symlink()) left.push_back(e.path().lexically_relative(data).string());
  // Directory order is unspecified, so the list is sorted before it is compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".link.tmp-12345678", ".settings.json.tmp-1A2B3C4D", "credentials.enc",
                                            "elsewhere", "outside/.a.tmp-12345678", "plugins/linked",
                                            "plugins/p/deep/.a.tmp-12345678", "profiles/notes.tmp-0123abcd"}));
  // Real folders are left out of the list above, so this one is checked by itself.
  EXPECT_TRUE(fs::is_directory(data / ".dir.tmp-12345678"));
  EXPECT_EQ(read_file(d.path / "elsewhere"), "target of a link");
}

TEST(StaleTemps, OneHeldByARunningSaveStays) {
  TempDir d;
  const fs::path tmp = d.path / ".settings.json.tmp-0123abcd";
  write_file(tmp, "being written");
  int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file description, so this lock also conflicts with a separate open
  // of the same file within this process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  settings::remove_stale_temp_files(d.path);
  EXPECT_TRUE(on_disk(tmp));
  ::close(fd);
  // Closing the descriptor released the lock, so the same file now counts as left over.
  settings::remove_stale_temp_files(d.path);
  EXPECT_FALSE(on_disk(tmp));
}

// Another copy's start-up clean-up running all the while never takes a save's temporary file.
TEST(StaleTemps, ACleanUpRunningBesideSavesNeverBreaksOne) {
  TempDir d;
  const fs::path target = d.path / "settings.json";
  std::atomic<bool> done{false};
  std::thread cleaner([&] {
    while (!done) settings::remove_stale_temps(d.path);
  });
  int failed = 0;
  std::string first_error;
  for (int i = 0; i < 3000; ++i) {
    auto r = settings::replace_file(target, "{\"n\": " + std::to_string(i) + "}", 0600);
    // The counter goes up only on a failed save, and the text of the first failure is kept for the
    // message.
    if (!r && failed++ == 0) first_error = r.error();
  }
  // The loop above has no ASSERT, so the thread is joined on every path; destroying it while still
  // running would end the process.
  done = true;
  cleaner.join();
  EXPECT_EQ(failed, 0) << first_error;
  EXPECT_EQ(read_file(target), "{\"n\": 2999}");
}

TEST(StaleTemps, AHeldFolderKeepsItsTemporaries) {
  TempDir d;
  const fs::path tmp = d.path / ".a.tmp-12345678";
  write_file(tmp, "staged, closed, not yet renamed");
  {
    // The file itself is not locked, so the hold on its folder is all that keeps it. This covers
    // the gap between closing a staged file and renaming it. The block ends the hold before the
    // second clean-up.
    settings::FolderHold hold(d.path);
    settings::remove_stale_temps(d.path);
    EXPECT_TRUE(on_disk(tmp));
  }
  settings::remove_stale_temps(d.path);
  EXPECT_FALSE(on_disk(tmp));
}

TEST(StaleDirs, OnlyLeftoversOfOurNameGoAndNeverALiveOne) {
  TempDir d;
  auto live = settings::LockedDir::create(d.path, "task-");
  ASSERT_TRUE(live) << live.error();
  write_file(live->path() / "f", "in use");
  write_file(d.path / "task-left" / "f", "a killed task's");
  write_file(d.path / "other-left" / "f", "not ours");
  write_file(d.path / "target" / "f", "behind a link");
  // The link has the right prefix but is not a folder of its own: both it and the target's content
  // must stay.
  fs::create_symlink(d.path / "target", d.path / "task-link");
  settings::remove_stale_dirs(d.path, "task-");
  EXPECT_EQ(read_file(live->path() / "f"), "in use");
  EXPECT_FALSE(on_disk(d.path / "task-left"));
  EXPECT_TRUE(on_disk(d.path / "other-left" / "f"));
  EXPECT_TRUE(on_disk(d.path / "task-link"));
  EXPECT_TRUE(on_disk(d.path / "target" / "f"));
  // Copied while the folder still exists, to check the path after remove().
  fs::path p = live->path();
  live->remove();
  EXPECT_FALSE(on_disk(p));
}

// A writer killed mid-save leaves a temporary file under the very name the clean-up looks for.
TEST(StaleTemps, WhatAKilledSaveLeavesIsRecognised) {
  TempDir d;
  const fs::path target = d.path / "settings.json";
  // 8 MiB makes each write long enough for the kill to land in the middle of one.
  const std::string big(8 << 20, 'x');
  std::vector<std::string> leftovers;
  // The save may finish between the sighting and the kill, leaving nothing behind, so up to 20
  // children are tried.
  for (int attempt = 0; attempt < 20 && leftovers.empty(); ++attempt) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child must not return into the test framework, so it saves until it is killed.
      for (;;) (void)settings::replace_file(target, big, 0600);
    }
    // Kill it as soon as a temporary file exists.
    bool seen = false;
    for (int i = 0; i < 3000 && !seen; ++i) {
      // The target's name has no leading dot, so any name that has one is taken for the temporary
      // file.
      for (auto& e : fs::directory_iterator(d.path)) seen = seen || e.path().filename().string().front() == '.';
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been waited for, so the folder no longer changes while it is listed.
    for (auto& e : fs::directory_iterator(d.path))
      if (e.path().filename() != "settings.json") leftovers.push_back(e.path().filename().string());
  }
  ASSERT_FALSE(leftovers.empty()) << "no save was ever caught mid-write";
  for (auto& name : leftovers) EXPECT_TRUE(settings::is_temp_name(name)) << name;
  // The kernel dropped the child's file locks when it died, so nothing holds the leftovers any
  // more.
  settings::remove_stale_temp_files(d.path);
  for (auto& e : fs::directory_iterator(d.path)) EXPECT_EQ(e.path().filename(), "settings.json");
}

}  // namespace
