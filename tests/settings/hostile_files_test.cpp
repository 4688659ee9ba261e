/*
 * Puts a FIFO, a link to an endless device and an oversized file where data files are expected,
 * and checks that reading them ends in an error or a default value instead of a hang. The first
 * test calls the regular-file reader directly. The second plants the same kinds of file at the
 * settings, profile and credentials paths of a fresh folder and goes through the settings
 * functions, then saves over one of them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/files.hpp"
#include "settings/commands.hpp"
#include "settings/credentials.hpp"
#include "settings/settings_file.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

const Uuid kId = Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();

// Each stands where a data file should be: none may block the read or be read without end.
struct Hostile {
  const char* name;
  std::function<void(const fs::path&)> make;
};

const Hostile kHostile[] = {
    {"FIFO nobody writes to", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"file one byte over the cap",
     [](const fs::path& p) {
       // resize_file works on an existing file, so an empty one has to be there first.
       write_file(p, "");
       fs::resize_file(p, files::kReadCap + 1);  // sparse: costs no disk
     }},
};

TEST(HostileFiles, ReadRegularRefusesAndCaps) {
  TempDir d;
  // Paired with kHostile by index: a new entry there needs its message here, or why[k] reads past
  // the end.
  const char* why[] = {"not a regular file", "not a regular file", "file is larger than 64 MiB"};
  for (std::size_t k = 0; k < std::size(kHostile); ++k) {
    SCOPED_TRACE(kHostile[k].name);
    fs::path p = d.path / ("f" + std::to_string(k));
    kHostile[k].make(p);
    auto r = files::read_regular(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), why[k]);
  }
  write_file(d.path / "small", "abc");
  EXPECT_EQ(files::read_regular(d.path / "small").value(), "abc");
  // The message gives the cap in whole MiB, so a cap of 2 bytes shows as 0. A file of exactly the
  // cap, 3 bytes here, is still read.
  EXPECT_EQ(files::read_regular(d.path / "small", 2).error(), "file is larger than 0 MiB");
  EXPECT_EQ(files::read_regular(d.path / "small", 3).value(), "abc");
}

TEST(HostileFiles, DataFilesReadAsUnusable) {
  for (auto& h : kHostile) {
    SCOPED_TRACE(h.name);
    TempDir d;
    fs::create_directories(d.path / "profiles");
    h.make(d.path / "settings.json");
    h.make(settings::profile_path(d.path, kId));
    h.make(d.path / "credentials.enc");

    EXPECT_EQ(json::to_compact(settings::load_settings(d.path)), json::to_compact(AppSettings{}));
    auto list = settings::get_profiles(d.path);
    ASSERT_TRUE(list) << list.error();
    EXPECT_TRUE(list->empty());
    auto p = settings::get_profile(d.path, kId);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().rfind("Failed to read profile: ", 0), 0u) << p.error();
    auto pw = settings::get_password({d.path, d.path / "key" / "credentials.key"}, kId.str());
    // Passes on a failed read and also on a successful one that holds no password.
    EXPECT_TRUE(!pw || !*pw);

    // Saving still works and is read back.
    AppSettings next;
    next.theme = "dusk";
    ASSERT_TRUE(settings::save_settings_to_disk(d.path, next));
    EXPECT_EQ(*settings::load_settings(d.path).theme, "dusk");
  }
}

}  // namespace
