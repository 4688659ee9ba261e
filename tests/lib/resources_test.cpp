/*
 * Checks the order in which resource files and plugin bases are looked up, and that opening a map
 * database on a bad path returns an error. The first test adds candidates to one temporary tree
 * from the lowest priority to the highest, so each step must change the answer.
 */
#include "lib/resources.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "zarn/map_db.hpp"

using namespace brimble;
using brimble::testing::TempDir;
using brimble::testing::write_file;

namespace {

TEST(Resources, LookUpOrder) {
  TempDir t;
  ResourceRoots r{t / "res", t / "dev"};
  // Neither root exists yet, which gives an empty list and no path.
  EXPECT_TRUE(builtin_plugin_bases(r).empty());
  EXPECT_FALSE(find_resource(r, "CHANGELOG.md"));

  write_file(t / "dev/CHANGELOG.md", "dev");
  write_file(t / "dev/builtin-plugins/x/a.js", "");
  EXPECT_EQ(*find_resource(r, "CHANGELOG.md"), t / "dev/CHANGELOG.md");
  EXPECT_EQ(builtin_plugin_bases(r), (std::vector<std::filesystem::path>{t / "dev"}));

  write_file(t / "res/CHANGELOG.md", "res");
  write_file(t / "res/builtin-plugins/x/a.js", "");
  EXPECT_EQ(*find_resource(r, "CHANGELOG.md"), t / "res/CHANGELOG.md");
  EXPECT_EQ(builtin_plugin_bases(r), (std::vector<std::filesystem::path>{t / "res", t / "dev"}));

  // "_up_" wins over the plain resource folder; the development folder still comes too.
  write_file(t / "res/_up_/CHANGELOG.md", "up");
  write_file(t / "res/_up_/builtin-plugins/x/a.js", "");
  EXPECT_EQ(*find_resource(r, "CHANGELOG.md"), t / "res/_up_/CHANGELOG.md");
  // The plain res folder still has its own builtin-plugins, yet it drops out of the list once
  // "_up_" has one.
  EXPECT_EQ(builtin_plugin_bases(r), (std::vector<std::filesystem::path>{t / "res/_up_", t / "dev"}));

  // No resource folder reported: only the development candidates.
  ResourceRoots none{std::nullopt, t / "dev"};
  EXPECT_EQ(*find_resource(none, "CHANGELOG.md"), t / "dev/CHANGELOG.md");
  EXPECT_EQ(builtin_plugin_bases(none), (std::vector<std::filesystem::path>{t / "dev"}));
}

TEST(MapDb, OpenReadOnly) {
  TempDir t;
  auto missing = open_db((t / "none.db").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open Zarn DB: unable to open database file");
  // The path exists here, but it is a folder and no database file.
  auto dir = open_db(t.path.string());
  EXPECT_FALSE(dir);
}

}  // namespace
