#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "../lib/fake_shell.hpp"
#include "settings/wipe.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

// What the wipe wrote to standard error.
std::string wipe(FakeShell& shell) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* diag = ::open_memstream(&buf, &len);
  settings::wipe_all_local_data(shell, diag);
  std::fclose(diag);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

std::vector<std::string> entries(const fs::path& p) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(p)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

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
  shell.local_data_dir = d.path / "." / "data";  // the same folder by another name
  shell.config_dir = config;
  shell.cache_dir = d.path / "no-cache";  // missing: nothing said
  EXPECT_EQ(wipe(shell), "");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(entries(data).empty());
  EXPECT_TRUE(entries(config).empty());
  EXPECT_FALSE(on_disk(d.path / "no-cache"));
  EXPECT_EQ(shell.restarts, 1);

  FakeShell none;  // nothing resolves: still restarts
  EXPECT_EQ(wipe(none), "");
  EXPECT_EQ(none.restarts, 1);
}

TEST(Wipe, LinksGoAsLinksAtEveryDepthAndTheirTargetsStay) {
  TempDir d;
  fs::path data = d.path / "data", outside = d.path / "outside";
  write_file(outside / "keep.txt", "kept");
  write_file(outside / "file.json", "kept too");
  write_file(data / "x", "");
  fs::create_directories(data / "nested" / "deeper");
  fs::create_symlink(outside, data / "top-link");
  fs::create_symlink(outside, data / "nested" / "deeper" / "inner-link");
  fs::create_symlink(outside / "file.json", data / "nested" / "file-link");
  FakeShell shell;
  shell.data_dir = data;
  EXPECT_EQ(wipe(shell), "");
  EXPECT_TRUE(entries(data).empty());
  EXPECT_EQ(entries(outside), (std::vector<std::string>{"file.json", "keep.txt"}));
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");
  EXPECT_EQ(read_file(outside / "file.json"), "kept too");
}

TEST(Wipe, FailuresAreReportedAndTheRestGoes) {
  TempDir d;
  fs::path data = d.path / "data", config = d.path / "config";
  write_file(data, "a file where the data folder should be");
  write_file(config / "a.json", "x");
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
        std::string said = wipe(shell);
        std::string want = "[wipe] read_dir(" + data.string() + ") failed: Not a directory\n[wipe] could not remove " +
                           (config / "protected").string() + ": Permission denied\n";
        if (said != want) {
          std::fprintf(stderr, "said: %s\n", said.c_str());
          return 1;
        }
        return shell.restarts == 1 ? 0 : 2;
      },
      true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entries(config), std::vector<std::string>{"protected"});
  EXPECT_EQ(read_file(data), "a file where the data folder should be");
  ::chmod((config / "protected").c_str(), 0755);
}
