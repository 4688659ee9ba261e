// Per-plugin storage: values of every JSON type, the file's form, broken and missing files.
#include "plugin/storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

// Checks how one plugin's values are saved, loaded and deleted in its storage.json. Values go in
// as parsed nodes and come back as JSON text, so the tests compare strings, and they read the file
// and its folder directly to see its form and any extra files. Store creates the plugin's folder
// with a manifest first, because saving does not create it.
json::Node node(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : json::Node{};
}

// Includes hidden files, so a temporary left behind would show; sorted so that tests can rely on
// positions.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Store : ::testing::Test {
  TempDir t;
  fs::path data = t / "data", dir = data / "plugins/p", file = dir / "storage.json";
  Store() { write_manifest(dir, manifest_fields("p")); }
  std::string get(std::string_view key) {
    auto r = load_plugin_storage(data, "p", key);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : "";
  }
  void set(std::string_view key, std::string_view value) {
    auto r = save_plugin_storage(data, "p", key, node(value));
    ASSERT_TRUE(r) << r.error();
  }
};

TEST_F(Store, EveryJsonTypeReadsBackAsStored) {
  EXPECT_EQ(get("absent"), "null");
  EXPECT_FALSE(fs::exists(file));  // reading creates nothing
  // The big number is the largest unsigned 64-bit value, which a double could not hold exactly.
  // The object keeps "z" before "a", so loading must not sort keys. The empty string is a valid
  // key.
  const std::pair<std::string, std::string> values[] = {
      {"null", "null"},       {"bool", "true"},          {"int", "-42"},
      {"big", "18446744073709551615"},  {"float", "2.5"},  {"string", R"("h\u00e9\"llo")"},
      {"array", R"([1,"two",[3],{"b":2,"a":1}])"}, {"object", R"({"z":1,"a":{"k":null}})"}, {"", R"("empty key")"},
  };
  for (auto& [k, v] : values) set(k, v);
  EXPECT_EQ(get("string"), "\"hé\\\"llo\"");
  for (auto& [k, v] : values)
    if (k != "string") EXPECT_EQ(get(k), v) << k;
  set("int", R"("replaced")");
  EXPECT_EQ(get("int"), R"("replaced")");
  EXPECT_EQ(get("INT"), "null");  // keys match exactly
}

TEST_F(Store, FileIsPrettyAndDeletesRewriteIt) {
  set("a", "1");
  EXPECT_EQ(read_file(file), "{\n  \"a\": 1\n}");
  // Deleting a key that is not there succeeds and leaves the content as it was.
  ASSERT_TRUE(delete_plugin_storage(data, "p", "missing"));
  EXPECT_EQ(read_file(file), "{\n  \"a\": 1\n}");
  ASSERT_TRUE(delete_plugin_storage(data, "p", "a"));
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"manifest.json", "storage.json"}));  // no temporaries left
  // No file: deleting answers success and writes nothing.
  fs::remove(file);
  ASSERT_TRUE(delete_plugin_storage(data, "p", "a"));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Store, AnUnreadableStoreIsKeptAsideBeforeItIsReplaced) {
  // A list and a number are valid JSON but not an object of keys, so they count as unreadable just
  // like broken text.
  for (const char* bad : {"[1,2]", "{broken", "7"}) {
    SCOPED_TRACE(bad);
    // Starts each round afresh; copies kept from earlier rounds would upset the count of three
    // names.
    fs::remove_all(dir);
    write_manifest(dir, manifest_fields("p"));
    write_file(file, bad);
    auto r = load_plugin_storage(data, "p", "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to parse storage: ", 0), 0u) << r.error();
    set("k", "1");
    EXPECT_EQ(read_file(file), "{\n  \"k\": 1\n}");
    auto names = names_in(dir);
    ASSERT_EQ(names.size(), 3u);
    // "storage.json" sorts before any longer name that begins with it, so the copy kept aside is
    // the last of the three.
    EXPECT_EQ(names[2].rfind("storage.json.unreadable-", 0), 0u) << names[2];
    EXPECT_EQ(read_file(dir / names[2]), bad);
  }
  write_file(file, "[]");
  // Deleting from a store that is not an object also succeeds and leaves an empty object.
  ASSERT_TRUE(delete_plugin_storage(data, "p", "k"));
  EXPECT_EQ(read_file(file), "{}");
}

TEST_F(Store, NoPluginFolderNoFileMade) {
  auto r = save_plugin_storage(data, "ghost", "k", node("1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write storage: No such file or directory");
  EXPECT_FALSE(fs::exists(data / "plugins/ghost"));
  // Loading treats a missing folder like a missing key, while saving there fails.
  EXPECT_EQ(load_plugin_storage(data, "ghost", "k").value(), "null");
}

TEST_F(Store, AFailedRenameKeepsTheOldFile) {
  set("k", R"("old")");
  // The rename() in fault.cpp fails with EIO for targets that end in this text, so other renames
  // still work.
  fail_rename_onto = "/plugins/p/storage.json";
  auto r = save_plugin_storage(data, "p", "k", node(R"("new")"));
  // Cleared before the checks, since a failed ASSERT leaves the test and later renames would go on
  // failing.
  fail_rename_onto = nullptr;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to write storage: ", 0), 0u) << r.error();
  EXPECT_EQ(get("k"), R"("old")");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"manifest.json", "storage.json"}));
}

// Three forms count: the store itself, a copy kept aside and a temporary of the store. Letter case
// matters, and neither another file's temporary nor an unknown ending such as ".bak" is taken for
// one.
TEST(StorageFiles, WhatCountsAsStoredValues) {
  EXPECT_TRUE(is_storage_file("storage.json"));
  EXPECT_TRUE(is_storage_file("storage.json.unreadable-0a1b2c3d"));
  EXPECT_TRUE(is_storage_file(".storage.json.tmp-0a1b2c3d"));
  EXPECT_FALSE(is_storage_file("Storage.json"));
  EXPECT_FALSE(is_storage_file(".index.js.tmp-0a1b2c3d"));
  EXPECT_FALSE(is_storage_file("storage.json.bak"));
}

}  // namespace
