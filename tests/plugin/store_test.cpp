// The plugin folder store: manifests, list order, serving files, install, removal, zipping.
#include "plugin/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/zip.hpp"
#include "plugin/storage.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

// Drives the plugin folder functions against real folders on disk. A test lays out manifests and
// files with the helpers from support.hpp, calls scan, read, install, uninstall or zip, then
// compares the returned value or error text and what the folders hold afterwards. The helpers here
// turn a result, a folder or an archive into plain sorted or mapped values that can be compared in
// one step. Each test that touches the disk makes its own TempDir, so no state passes between
// tests and their order does not matter. Error texts are compared word for word or by their start,
// so rewording a message breaks tests.
std::vector<std::string> ids(const Result<std::vector<PluginManifest>>& r) {
  std::vector<std::string> out;
  // A failed scan gives an empty list here, which still fails the comparisons below, as they
  // expect at least one id.
  if (r)
    for (auto& m : *r) out.push_back(m.id);
  return out;
}

// Names directly inside dir, sub-folders and dot files included, so a leftover temporary file
// shows up in a comparison. Sorted because directory iteration has no defined order.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms do not throw: a folder that cannot be opened gives an empty list, and an
  // error midway ends the loop with the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Member name to content.
std::map<std::string, std::string> unzip(std::string bytes) {
  std::map<std::string, std::string> out;
  // The reader takes over the bytes, so the archive needs no file on disk.
  auto r = zip::ZipReader::open_memory(std::move(bytes));
  EXPECT_TRUE(r) << r.error();
  if (!r) return out;
  // next() has three outcomes: an error, an empty value at the end of the archive, or a member.
  // The first two both end the loop, but an error has already been recorded as a test failure.
  for (;;) {
    auto m = r->next();
    EXPECT_TRUE(m) << m.error();
    if (!m || !*m) break;
    // The entry is made before reading, so an empty member still appears in the map. Content is
    // appended because it may arrive in several pieces.
    std::string& content = out[(*m)->name];
    EXPECT_TRUE(r->read([&](std::string_view c) -> Result<void> {
      content.append(c);
      return {};
    }));
  }
  return out;
}

// What a manifest with just id, name and version looks like when written back: every key is
// present in a fixed order, optional ones as null, the rest with their defaults, such as
// "index.js" for main and 0 for load_order.
const std::string kMinimal =
    R"({"id":"m","name":"N m","version":"1.0.0","author":null,"description":null,"main":"index.js","panel":null,)"
    R"("settings":null,"permissions":[],"builtin":false,"load_order":0,"minClientVersion":null})";

// Comparing the written-back JSON checks all fields, their defaults and the key order at once.
TEST(PluginManifest, MinimalNullAndAbsentAndFullForms) {
  // The unknown key "extra" is accepted and dropped: it does not appear in the output.
  auto minimal = parse_manifest(R"({"id":"m","name":"N m","version":"1.0.0","extra":{"x":1}})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(json::to_compact(*minimal), kMinimal);
  // null is absent for the "or null" keys.
  auto nulls = parse_manifest(R"({"id":"m","name":"N m","version":"1.0.0","author":null,"description":null,)"
                              R"("panel":null,"settings":null,"minClientVersion":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(json::to_compact(*nulls), kMinimal);

  // The keys come in scrambled order to show that the output order does not follow the input.
  // Within the panel, css is null and default_dock is absent, and both are written as null.
  auto full = parse_manifest(R"({"minClientVersion":"1.2.0","panel":{"no_dock":true,"title":"T","html":"p.html",)"
                             R"("default_width":300,"css":null},"id":"f","name":"F","version":"2","author":"A",)"
                             R"("description":"D","main":"src/main.js","settings":"s","permissions":["net"],)"
                             R"("builtin":true,"load_order":-3})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(json::to_compact(*full),
            R"({"id":"f","name":"F","version":"2","author":"A","description":"D","main":"src/main.js",)"
            R"("panel":{"html":"p.html","css":null,"title":"T","default_dock":null,"default_width":300,)"
            R"("default_height":null,"no_dock":true},"settings":"s","permissions":["net"],"builtin":true,)"
            R"("load_order":-3,"minClientVersion":"1.2.0"})");
}

// Each bad text is tried twice: directly through parse_manifest, and as a manifest on disk that
// the scan has to pass over without failing as a whole.
TEST(PluginManifest, RefusalsAreLeftOutOfTheList) {
  // Valid once wrapped in braces, so in the cases built on it the added text is the sole reason
  // for refusal.
  const std::string base = R"("id":"bad","name":"B","version":"1")";
  struct Case {
    const char* what;
    std::string text;
    std::string message_part;  // empty: only that it fails
  };
  // The load_order cases lie one step outside the 32-bit range of -2147483648 to 2147483647. The
  // null cases mark a difference between keys: main, permissions, builtin and load_order may be
  // left out but may not be null, while author, description, panel, settings and minClientVersion
  // may be either.
  const Case cases[] = {
      {"no version", R"({"id":"bad","name":"B"})", "missing field `version`"},
      {"no id", R"({"name":"B","version":"1"})", "missing field `id`"},
      {"number as version", R"({"id":"bad","name":"B","version":1})", ""},
      {"object as settings", "{" + base + R"(,"settings":{}})", ""},
      {"load_order beyond i32", "{" + base + R"(,"load_order":2147483648})", ""},
      {"load_order below i32", "{" + base + R"(,"load_order":-2147483649})", ""},
      {"negative width", "{" + base + R"(,"panel":{"html":"h","title":"t","default_width":-1}})", ""},
      {"panel without title", "{" + base + R"(,"panel":{"html":"h"}})", "missing field `title`"},
      {"panel as array", "{" + base + R"(,"panel":["h",null,"t"]})", ""},
      {"null main", "{" + base + R"(,"main":null})", ""},
      {"null permissions", "{" + base + R"(,"permissions":null})", ""},
      {"null builtin", "{" + base + R"(,"builtin":null})", ""},
      {"null load_order", "{" + base + R"(,"load_order":null})", ""},
      {"null no_dock", "{" + base + R"(,"panel":{"html":"h","title":"t","no_dock":null}})", ""},
      {"number in permissions", "{" + base + R"(,"permissions":["a",1]})", ""},
      {"key twice", "{" + base + R"(,"name":"again"})", "duplicate field `name`"},
      {"array form", R"(["bad","B","1"])", ""},
      {"trailing text", "{" + base + "} x", "trailing"},
      {"not JSON", "{", ""},
  };
  TempDir t;
  fs::path data = t / "data";
  write_manifest(data / "plugins/good", manifest_fields("good"));
  write_file(data / "plugins/no-manifest/index.js", "x");
  // Larger than one read: listed all the same.
  write_manifest(data / "plugins/long", manifest_fields("long", R"("description":")" + std::string(40000, 'd') + "\""));
  // A pipe in place of the manifest is skipped, not waited on.
  fs::create_directories(data / "plugins/pipe");
  // Opening a pipe for reading blocks until a writer appears, and none does here, so a scan that
  // simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((data / "plugins/pipe/manifest.json").c_str(), 0644), 0);
  // Here manifest.json exists but is a folder, so testing for existence alone would not be enough
  // to skip it.
  fs::create_directories(data / "plugins/dir/manifest.json");
  // The folder name differs from the id on purpose: the list takes the id from the manifest. The
  // id also shows that capitals, "_", "." and "-" are accepted after the first character.
  write_manifest(data / "plugins/fine", manifest_fields("My_plugin.v2-b"));
  // A manifest that reads but whose id is not a plain one.
  for (const char* id : {"__proto__", "a b", "x/y"}) write_manifest(data / "plugins" / ("id-" + std::to_string(id[0])), manifest_fields(id));
  int n = 0;
  for (const Case& c : cases) {
    auto r = parse_manifest(c.text);
    ASSERT_FALSE(r) << c.what;
    if (!c.message_part.empty()) {
      EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.what << ": " << r.error();
    }
    // The counter gives every bad manifest a folder of its own, so none overwrites another before
    // the scan.
    write_file(data / "plugins" / ("bad" + std::to_string(n++)) / "manifest.json", c.text);
  }
  // All three have load_order 0 and are not built in, so the ids decide, in byte order: "M" comes
  // before "g".
  EXPECT_EQ(ids(scan_plugins(data)), (std::vector<std::string>{"My_plugin.v2-b", "good", "long"}));
}

// List order is built-in plugins first, then ascending load_order, then the id in byte order.
TEST(PluginList, OrderAndDuplicateIds) {
  TempDir t;
  fs::path data = t / "data";
  // A missing plugins folder counts as an empty list, not as a failure.
  EXPECT_EQ(json::to_compact(*scan_plugins(data)), "[]");  // no plugins folder
  EXPECT_TRUE(installed_versions(data)->empty());

  // Folders 1 to 7 hold ids in a mixed order, so a list that simply followed folder names would
  // not pass.
  write_manifest(data / "plugins/1", manifest_fields("b"));
  write_manifest(data / "plugins/2", manifest_fields("z", R"("load_order":-1)"));
  write_manifest(data / "plugins/3", manifest_fields("x", R"("builtin":true,"load_order":5)"));
  write_manifest(data / "plugins/4", manifest_fields("ab"));
  write_manifest(data / "plugins/5", manifest_fields("abc"));
  write_manifest(data / "plugins/6", manifest_fields("B"));
  write_manifest(data / "plugins/7", manifest_fields("a"));
  // x leads because it is built in, despite its load_order of 5, and z follows with -1. The others
  // share 0 and sort by id: "B" before lower case, and a prefix before the longer name, so "a",
  // "ab", "abc", "b".
  EXPECT_EQ(ids(scan_plugins(data)), (std::vector<std::string>{"x", "z", "B", "a", "ab", "abc", "b"}));

  // Two folders with one id are both listed; the later in list order gives the version.
  write_manifest(data / "plugins/8", R"("id":"dup","name":"D","version":"1","load_order":1)");
  write_manifest(data / "plugins/9", R"("id":"dup","name":"D","version":"2","load_order":2)");
  auto list = ids(scan_plugins(data));
  EXPECT_EQ(std::count(list.begin(), list.end(), "dup"), 2);
  EXPECT_EQ(installed_versions(data)->at("dup"), "2");
  EXPECT_EQ(installed_versions(data)->at("z"), "1.0.0");
}

// A name is refused for its text first, then for where it leads, and only then is the file read.
// The differing messages show which step refused it.
TEST(PluginFile, NamesAndTheirAnswers) {
  TempDir t;
  fs::path data = t / "data", dir = data / "plugins/p";
  write_manifest(dir, manifest_fields("p"));
  write_file(dir / "sub/panel.html", "<b>sub</b>");
  write_file(dir / "a..b.js", "dots");
  write_file(t / "outside.txt", "secret");
  // The byte 0xE9 opens a three-byte sequence in UTF-8, but the file ends there, so the text is
  // not valid.
  write_file(dir / "latin1.txt", "caf\xe9");
  // A link is judged by its target: in-link resolves inside the plugin folder and is served,
  // out-link resolves outside it and is refused.
  fs::create_symlink(t / "outside.txt", dir / "out-link");
  fs::create_symlink(dir / "sub/panel.html", dir / "in-link");
  struct Case {
    std::string name;
    bool ok;
    std::string want;  // the text, or the error's start
  };
  // Any ".." in a name is refused as text, even where it is harmless: "a..b.js" exists and
  // "sub/../manifest.json" would stay inside the folder. The absolute path has no ".." and is
  // caught by the later path check. The name with a zero byte needs its length given, or the
  // string would end at "x".
  const Case cases[] = {
      {"sub/panel.html", true, "<b>sub</b>"},
      {"in-link", true, "<b>sub</b>"},
      {"../p/manifest.json", false, "Invalid file name"},
      {"sub/../manifest.json", false, "Invalid file name"},
      {"a..b.js", false, "Invalid file name"},
      {std::string("x\0y", 3), false, "Invalid file name"},
      {(t / "outside.txt").string(), false, "Path traversal detected"},
      {"out-link", false, "Path traversal detected"},
      {"missing.js", false, "File not found: No such file or directory"},
      {"sub", false, "Failed to read file: "},
      {"latin1.txt", false, "Failed to read file: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto r = read_plugin_file(data, "p", c.name);
    // This has to stop the test on a mismatch, because the lines below read the value or the error
    // depending on c.ok.
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r ? *r : r.error());
    // A success compares the whole text. An error needs only the right start: rfind with position
    // 0 can match at the very beginning or not at all, so a result of 0 means "starts with". This
    // leaves out the part of a message that depends on the system.
    if (c.ok)
      EXPECT_EQ(*r, c.want) << c.name;
    else
      EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << c.name << ": " << r.error();
  }
  // A missing plugin folder has its own message, distinct from that of a missing file in an
  // existing plugin.
  EXPECT_EQ(read_plugin_file(data, "nope", "x").error().rfind("Plugin directory not found: ", 0), 0u);
}

// Runs each bad id through every command that takes one, then checks once at the end that the data
// folder is as it was.
TEST(PluginIds, InvalidIdsTouchNothingOnEveryCommand) {
  TempDir t;
  fs::path data = t / "data";
  // What a slipped id would reach: the data folder, a sibling and the plugins folder itself.
  write_manifest(data / "plugins/ok", manifest_fields("ok"));
  // The id "../victim" joined to the plugins folder would lead to this file, and "" or "." to the
  // storage.json below.
  write_file(data / "victim/storage.json", R"({"k":1})");
  write_file(data / "plugins/storage.json", R"({"k":1})");
  json::Node value;
  // The id "ok" followed by a zero byte has its length given so that the byte is kept. Cut off at
  // that byte it would name the installed plugin "ok". The accented id is valid UTF-8, but ids are
  // limited to plain characters.
  const std::string bad[] = {"",    ".",   "..",        "../victim", "a/b", "a\\b", "x..y", std::string("ok\0", 3),
                             "__proto__", "_x", "-x", ".x", "a b", "caf\xc3\xa9", "x:y", "a%2f"};
  for (const std::string& id : bad) {
    // Names the id in any failure inside the loop; PrintToString keeps zero and non-ASCII bytes
    // readable.
    SCOPED_TRACE(::testing::PrintToString(id));
    EXPECT_EQ(read_plugin_file(data, id, "manifest.json").error(), "Invalid plugin ID");
    EXPECT_EQ(uninstall_plugin(data, id).error(), "Invalid plugin ID");
    EXPECT_EQ(zip_plugin_folder(data, id).error(), "Invalid plugin ID");
    EXPECT_EQ(load_plugin_storage(data, id, "k").error(), "Invalid plugin ID");
    EXPECT_EQ(save_plugin_storage(data, id, "k", value).error(), "Invalid plugin ID");
    EXPECT_EQ(delete_plugin_storage(data, id, "k").error(), "Invalid plugin ID");
    // The folder install checks the manifest's id.
    fs::path src = t / "src";
    fs::remove_all(src);
    // Built as a struct and serialised, since manifest_fields pastes the id in unescaped: the id
    // a\b would then be read back as "a" and a backspace, and a raw zero byte is not valid JSON.
    PluginManifest m;
    m.id = id;
    m.name = "n";
    m.version = "1";
    write_file(src / "manifest.json", json::to_compact(m));
    write_file(src / "index.js", "x");
    EXPECT_EQ(install_plugin_from_dir(data, src.string()).error(), "Invalid plugin ID");
  }
  EXPECT_EQ(read_file(data / "victim/storage.json"), R"({"k":1})");
  EXPECT_EQ(read_file(data / "plugins/storage.json"), R"({"k":1})");
  // Also catches anything newly made: storage saved under ".." would land directly in the data
  // folder.
  EXPECT_EQ(folder_names(data), (std::vector<std::string>{"plugins", "victim"}));
  EXPECT_EQ(folder_names(data / "plugins"), (std::vector<std::string>{"ok", "storage.json"}));
}

// Updates an installed plugin from a newer source folder, then makes a first install, because
// storage.json is treated differently in the two.
TEST(PluginInstall, KeepsStorageAndOldFilesSkipsSubFolders) {
  TempDir t;
  fs::path data = t / "data", src = t / "src", dest = data / "plugins/p";
  write_manifest(dest, manifest_fields("p"));
  write_file(dest / "storage.json", R"({"mine":true})");
  write_file(dest / "old.js", "from 1.0");
  write_manifest(src, manifest_fields("p", R"("main":"main.js")", "2.0.0"));
  write_file(src / "main.js", "v2");
  write_file(src / "storage.json", R"({"theirs":true})");
  write_file(src / "sub/deep.js", "never");
  ::chmod((src / "main.js").c_str(), 0750);

  auto r = install_plugin_from_dir(data, src.string());
  ASSERT_TRUE(r) << r.error();
  // The returned manifest describes the version just installed, not the one it replaced.
  EXPECT_EQ(r->version, "2.0.0");
  EXPECT_EQ(r->main, "main.js");
  EXPECT_EQ(read_file(dest / "main.js"), "v2");
  EXPECT_EQ(read_file(dest / "storage.json"), R"({"mine":true})");
  // An install adds and replaces files but removes none, so a file that the new version no longer
  // has stays behind.
  EXPECT_EQ(read_file(dest / "old.js"), "from 1.0");
  // The manifest is copied, not written back from the parsed form, which would add the null and
  // default keys seen in kMinimal.
  EXPECT_EQ(read_file(dest / "manifest.json"), read_file(src / "manifest.json"));  // byte for byte
  // The mode comes from the source file, where it was set to 0750, rather than from the defaults
  // for a new file.
  EXPECT_EQ(fs::status(dest / "main.js").permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_FALSE(fs::exists(dest / "sub"));
  EXPECT_EQ(folder_names(dest), (std::vector<std::string>{"main.js", "manifest.json", "old.js", "storage.json"}));

  // A first install brings the source's storage.
  write_manifest(t / "src2", manifest_fields("q"));
  write_file(t / "src2/storage.json", R"({"seed":1})");
  ASSERT_TRUE(install_plugin_from_dir(data, (t / "src2").string()));
  // With no storage.json at the destination there is nothing to keep, so the source's copy is
  // installed.
  EXPECT_EQ(read_file(data / "plugins/q/storage.json"), R"({"seed":1})");
}

// A folder picked for install may hold links to anything (a key under ~/.ssh): none is
// followed, as none is made from an archive, and the picked folder itself may be a link.
TEST(PluginInstall, LinksInTheSourceAreNeverFollowed) {
  TempDir t;
  fs::path data = t / "data", src = t / "src", dest = data / "plugins/p";
  write_file(t / "secret/id_ed25519", "PRIVATE KEY");
  write_manifest(src, manifest_fields("p"));
  write_file(src / "index.js", "code");
  fs::create_symlink(t / "secret/id_ed25519", src / "notes.txt");
  // This link stays inside the folder and is still left out. Install is stricter here than reading
  // or zipping, which both accept a link whose target is inside.
  fs::create_symlink("index.js", src / "inner.js");
  fs::create_symlink(t / "secret", src / "dir-link");
  fs::create_symlink(src, t / "src-link");

  auto r = install_plugin_from_dir(data, (t / "src-link").string());
  ASSERT_TRUE(r) << r.error();
  // The three links are passed over without failing the install; just the two regular files
  // arrive.
  EXPECT_EQ(folder_names(dest), (std::vector<std::string>{"index.js", "manifest.json"}));
  EXPECT_FALSE(read_plugin_file(data, "p", "notes.txt"));

  // A manifest that is a link refuses the install, and nothing is made.
  fs::path linked = t / "linked";
  // The manifest behind the link is a valid one, so being a link is the sole reason for the
  // refusal.
  write_manifest(t / "elsewhere", manifest_fields("q"));
  fs::create_directories(linked);
  fs::create_symlink(t / "elsewhere/manifest.json", linked / "manifest.json");
  auto refused = install_plugin_from_dir(data, linked.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to read manifest.json: a symbolic link is never installed");
  EXPECT_FALSE(fs::exists(data / "plugins/q"));
}

// Source and destination are the same folder, so a copy would replace files with themselves. It
// has to succeed without writing.
TEST(PluginInstall, FromItsOwnFolderChangesNothing) {
  TempDir t;
  fs::path data = t / "data", dest = data / "plugins/p";
  write_manifest(dest, manifest_fields("p"));
  write_file(dest / "index.js", "x");
  // An old, fixed time makes a rewrite visible. The inode number checked below catches the other
  // way to replace a file, by renaming a new one over it.
  set_mtime(dest / "index.js", 1000);
  struct stat before;
  ::stat((dest / "index.js").c_str(), &before);
  auto r = install_plugin_from_dir(data, dest.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "p");
  struct stat after;
  ::stat((dest / "index.js").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000);
  EXPECT_EQ(folder_names(dest), (std::vector<std::string>{"index.js", "manifest.json"}));
}

// Every refusal here has to come before anything is created, which the check after the loop
// proves.
TEST(PluginInstall, RefusalsLeaveNoFolder) {
  TempDir t;
  fs::path data = t / "data";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  // Each make function receives the path to build at. The first case writes a plain file at that
  // path instead of a folder.
  const Case cases[] = {
      {"not a folder", [](const fs::path& s) { write_file(s, "file"); }, "Source is not a directory"},
      {"no manifest", [](const fs::path& s) { write_file(s / "index.js", "x"); }, "No manifest.json found in selected folder"},
      {"bad manifest", [](const fs::path& s) { write_file(s / "manifest.json", R"({"id":"x"})"); },
       "Invalid manifest.json: missing field `name`"},
      {"built-in source", [](const fs::path& s) { write_manifest(s, manifest_fields("x", R"("builtin":true)")); },
       "Cannot install a plugin marked as builtin"},
  };
  for (const Case& c : cases) {
    // Named after the case, so one case leaves nothing for the next to find.
    fs::path src = t / c.what;
    c.make(src);
    auto r = install_plugin_from_dir(data, src.string());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.what << ": " << r.error();
  }
  // The test itself does not create the data folder, so it would exist only if a refused install
  // had made it.
  EXPECT_FALSE(fs::exists(data));
}

// The source does not claim to be built in, so the refusal has to come from the manifest already
// installed. The same flag blocks removal.
TEST(PluginInstall, NoTakeoverOfABuiltinFolder) {
  TempDir t;
  fs::path data = t / "data", dest = data / "plugins/builtin-map";
  write_manifest(dest, manifest_fields("builtin-map", R"("builtin":true)"));
  write_file(dest / "index.js", "shipped");
  write_manifest(t / "src", manifest_fields("builtin-map"));
  write_file(t / "src/index.js", "impostor");
  EXPECT_EQ(install_plugin_from_dir(data, (t / "src").string()).error(), "Cannot install over a builtin plugin");
  EXPECT_EQ(read_file(dest / "index.js"), "shipped");
  EXPECT_EQ(uninstall_plugin(data, "builtin-map").error(), "Cannot uninstall a builtin plugin");
  EXPECT_TRUE(fs::exists(dest / "index.js"));
}

// An install takes effect as a whole: no old file may be replaced until every new one has been
// copied.
TEST(PluginInstall, AFailedCopyLeavesTheOldPluginIntact) {
  TempDir t;
  fs::path data = t / "data", dest = data / "plugins/p", src = t / "src";
  write_manifest(dest, manifest_fields("p"));
  write_file(dest / "a.js", "old a");
  write_manifest(src, manifest_fields("p", "", "2"));
  write_file(src / "a.js", "new a");
  // Larger than a plugin file may be: its copy fails whatever the listing order.
  int fd = ::open((src / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  // One byte over 64 MiB, or 67108865 bytes. Extending the file with ftruncate avoids writing that
  // much data.
  ASSERT_EQ(::ftruncate(fd, (off_t{64} << 20) + 1), 0);
  ::close(fd);
  const std::string old_manifest = read_file(dest / "manifest.json");

  auto r = install_plugin_from_dir(data, src.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to copy \"huge.bin\": ", 0), 0u) << r.error();
  EXPECT_EQ(read_file(dest / "a.js"), "old a");
  EXPECT_EQ(read_file(dest / "manifest.json"), old_manifest);
  EXPECT_EQ(folder_names(dest), (std::vector<std::string>{"a.js", "manifest.json"}));  // no temporaries

  // A new plugin that fails leaves no folder behind.
  write_file(src / "manifest.json", "{" + manifest_fields("fresh") + "}");
  // huge.bin is still in the source, so this fails in the same way, but now for an id that has no
  // folder yet.
  ASSERT_FALSE(install_plugin_from_dir(data, src.string()));
  EXPECT_FALSE(fs::exists(data / "plugins/fresh"));
}

TEST(PluginUninstall, RemovesFolderOrLinkOnly) {
  TempDir t;
  fs::path data = t / "data";
  // Callers can therefore repeat a removal without having to treat the second one as an error.
  EXPECT_TRUE(uninstall_plugin(data, "none"));  // nothing there: success
  write_manifest(data / "plugins/p", manifest_fields("p"));
  write_file(data / "plugins/p/storage.json", "{}");
  ASSERT_TRUE(uninstall_plugin(data, "p"));
  EXPECT_FALSE(fs::exists(data / "plugins/p"));
  // A broken manifest does not protect the folder.
  write_file(data / "plugins/broken/manifest.json", R"({"builtin":true)");
  // The text lacks its closing brace, so it does not parse and its builtin flag has no effect.
  ASSERT_TRUE(uninstall_plugin(data, "broken"));
  EXPECT_FALSE(fs::exists(data / "plugins/broken"));
  // A linked folder loses only the link.
  write_manifest(t / "elsewhere", manifest_fields("l"));
  fs::create_symlink(t / "elsewhere", data / "plugins/l");
  ASSERT_TRUE(uninstall_plugin(data, "l"));
  // is_symlink looks at the link itself, while exists would follow it to the target.
  EXPECT_FALSE(fs::is_symlink(data / "plugins/l"));
  // A removal that went through the link would have deleted this file.
  EXPECT_TRUE(fs::exists(t / "elsewhere/manifest.json"));
}

// The archive holds the plugin's own top-level files. Stored data, set-aside storage and
// half-written temporaries are left out, each by its name.
TEST(PluginZip, FlatFilesWithoutStorageSubFoldersOrOutwardLinks) {
  TempDir t;
  fs::path data = t / "data", dir = data / "plugins/p";
  EXPECT_EQ(zip_plugin_folder(data, "p").error(), "Plugin not found");
  write_manifest(dir, manifest_fields("p"));
  write_file(dir / "index.js", std::string(5000, 'j'));
  write_file(dir / "storage.json", R"({"secret":1})");
  write_file(dir / "storage.json.unreadable-0a1b2c3d", "[secret");
  write_file(dir / ".index.js.tmp-0a1b2c3d", "half");
  write_file(dir / "sub/deep.js", "never");
  write_file(t / "outside.txt", "secret");
  // Neither link stops the zip: the one leading outside is dropped, the one leading inside becomes
  // a member under its own name.
  fs::create_symlink(t / "outside.txt", dir / "out-link");
  fs::create_symlink(dir / "index.js", dir / "in-link");
  auto bytes = zip_plugin_folder(data, "p");
  ASSERT_TRUE(bytes) << bytes.error();
  auto members = unzip(*bytes);
  std::vector<std::string> names;
  for (auto& [n, _] : members) names.push_back(n);
  // The map yields names in byte order, and "-" sorts before "d", so "in-link" precedes
  // "index.js".
  EXPECT_EQ(names, (std::vector<std::string>{"in-link", "index.js", "manifest.json"}));
  EXPECT_EQ(members["index.js"], std::string(5000, 'j'));
  EXPECT_EQ(members["manifest.json"], read_file(dir / "manifest.json"));
}

}  // namespace
