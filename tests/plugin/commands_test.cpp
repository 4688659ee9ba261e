// The plugin commands through the command table: argument keys and answer shapes.
#include <gtest/gtest.h>

#include <future>

#include "base/zip.hpp"
#include "lib/dispatcher.hpp"
#include "../support/eventually.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sends commands by name with JSON arguments through the Dispatcher and compares the exact text
// that comes back. An answer arrives in a callback, so call() turns it into a future and waits,
// and a refusal is folded into the same string behind "error: ", which lets one comparison check
// both outcomes. Within a test the order of calls matters: an installed plugin, a stored value or
// a load mark left by one command is what the next one reads.
struct Commands : AppFixture {
  // The answer's JSON, or "error: " and the text.
  std::string call(std::string_view name, const std::string& args) {
    std::promise<std::string> p;
    auto f = p.get_future();
    // The callback refers to the local promise. f.get() below keeps this frame alive until the
    // value is set, even when the 30 s check has already failed.
    Dispatcher(app).dispatch(name, args, [&p](bool ok, std::string text) { p.set_value(ok ? text : "error: " + text); });
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready) << name;
    return f.get();
  }
};

// A store write's flush to disk (about 12 ms, far more on a busy disk) holds no command that
// needs the state lock, such as the plugin list; the stores are written one after another.
TEST_F(Commands, AStoreWriteOnItsWayToDiskHoldsNoOtherCommand) {
  write_manifest(data / "plugins/p", manifest_fields("p"));
  // Set after the manifest is written: from here fsync() spins in the replacement in fault.cpp
  // until the flag is cleared.
  hold_fsync = true;
  std::promise<std::string> set;
  auto set_done = set.get_future();
  Dispatcher(app).dispatch("plugin_storage_set", R"({"pluginId":"p","key":"k","value":1})",
                           [&set](bool ok, std::string text) { set.set_value(ok ? text : "error: " + text); });
  // Waits until a flush has really been entered. Without this the list could be answered before
  // the store write reached the disk step, and the test would prove nothing.
  ASSERT_TRUE(eventually([] { return fsyncs_held.load() > 0; }, 30s));
  std::promise<std::string> list;
  auto listed = list.get_future();
  Dispatcher(app).dispatch("get_plugins", "{}", [&list](bool, std::string text) { list.set_value(text); });
  // Kept in a variable and checked only after the hold is released, so a failure here cannot leave
  // the writer spinning.
  const bool answered = listed.wait_for(20s) == std::future_status::ready;
  hold_fsync = false;
  EXPECT_TRUE(answered) << "the plugin list waited for a store's flush";
  ASSERT_EQ(set_done.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(set_done.get(), "null");
  EXPECT_EQ(call("plugin_storage_get", R"({"pluginId":"p","key":"k"})"), "1");
  // A late answer still writes to the local promise, so the test does not end before it has come.
  listed.wait();
}

TEST_F(Commands, AnswerShapes) {
  const std::string manifest =
      R"({"id":"p","name":"N p","version":"1.0.0","author":null,"description":null,"main":"index.js",)"
      R"("panel":null,"settings":null,"permissions":[],"builtin":false,"load_order":0,"minClientVersion":null})";
  EXPECT_EQ(call("get_plugins", "{}"), "[]");
  EXPECT_EQ(call("get_installed_versions", "{}"), "{}");
  write_manifest(t / "src", manifest_fields("p"));
  write_file(t / "src/index.js", "say(\"hi\")\n");
  // Already quoted and escaped, so it is joined into the arguments without quotes of its own.
  const std::string source = json::quote((t / "src").string());
  EXPECT_EQ(call("install_plugin", R"({"sourceDir":)" + source + "}"), manifest);
  EXPECT_EQ(call("get_plugins", "{}"), "[" + manifest + "]");
  EXPECT_EQ(call("get_installed_versions", "{}"), R"({"p":"1.0.0"})");
  EXPECT_EQ(call("get_plugin_file", R"({"pluginId":"p","fileName":"index.js"})"), R"("say(\"hi\")\n")");
  EXPECT_EQ(call("get_plugin_file", R"({"pluginId":"../p","fileName":"index.js"})"), "error: Invalid plugin ID");

  EXPECT_EQ(call("plugin_storage_get", R"({"pluginId":"p","key":"k"})"), "null");
  EXPECT_EQ(call("plugin_storage_set", R"({"pluginId":"p","key":"k","value":{"b":[1,2.5,"x"],"a":null}})"), "null");
  EXPECT_EQ(call("plugin_storage_get", R"({"pluginId":"p","key":"k"})"), R"({"a":null,"b":[1,2.5,"x"]})");  // the bridge sorts keys
  // An explicit null is a value and is accepted, though it reads back just like an absent key;
  // leaving the key "value" out altogether is refused below.
  EXPECT_EQ(call("plugin_storage_set", R"({"pluginId":"p","key":"n","value":null})"), "null");
  EXPECT_EQ(call("plugin_storage_get", R"({"pluginId":"p","key":"n"})"), "null");
  auto refused = call("plugin_storage_set", R"({"pluginId":"p","key":"k"})");
  EXPECT_NE(refused.find("missing required key value"), std::string::npos) << refused;
  EXPECT_EQ(call("plugin_storage_delete", R"({"pluginId":"p","key":"k"})"), "null");
  EXPECT_EQ(call("plugin_storage_get", R"({"pluginId":"p","key":"k"})"), "null");

  // The archive's bytes as numbers; it reads back as the plugin's files.
  auto bytes = json::parse(call("zip_plugin", R"({"pluginId":"p"})"));
  ASSERT_TRUE(bytes && bytes->is_array());
  std::string archive;
  // Each number is one byte from 0 to 255; 80 and 75 become "PK".
  for (auto& b : bytes->items) archive.push_back(static_cast<char>(b.u));
  EXPECT_EQ(archive.substr(0, 2), "PK");
  auto reader = zip::ZipReader::open_memory(archive);
  ASSERT_TRUE(reader);
  std::vector<std::string> names;
  while (auto m = reader->next()) {
    // A failed read ends the loop at m and the end of the archive at an empty *m; a list cut short
    // by the former fails the comparison below.
    if (!*m) break;
    names.push_back((*m)->name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"index.js", "manifest.json"}));

  EXPECT_EQ(call("install_community_plugin", R"({"url":"https://elsewhere.example/p.zip"})"),
            "error: URL must be a Firebase Storage URL");
  EXPECT_EQ(call("fetch_community_readme", R"({"url":"https://elsewhere.example/README.md"})"),
            "error: URL must be a Firebase Storage URL");

  EXPECT_EQ(call("uninstall_plugin", R"({"pluginId":"p"})"), "null");
  EXPECT_EQ(call("get_plugins", "{}"), "[]");
}

TEST_F(Commands, APluginLoadThatNeverFinishedIsThereForTheNextStart) {
  EXPECT_EQ(call("get_unfinished_plugin_load", "{}"), "null");
  // The empty id counts as a mark too; only null, or no id at all, takes the mark away.
  for (const char* id : {R"("slow")", R"("")"}) {
    EXPECT_EQ(call("mark_plugin_load", std::string(R"({"pluginId":)") + id + "}"), "null");
    EXPECT_EQ(call("get_unfinished_plugin_load", "{}"), id) << "still there at the next start";
  }
  EXPECT_EQ(call("mark_plugin_load", R"({"pluginId":null})"), "null");
  EXPECT_EQ(call("get_unfinished_plugin_load", "{}"), "null");
  EXPECT_EQ(call("mark_plugin_load", "{}"), "null") << "no mark to remove";
}

}  // namespace
