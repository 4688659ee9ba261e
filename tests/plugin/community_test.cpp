// Community downloads against a loopback server: the address rule, unpacking (names,
// entry kinds, methods, damage and limits), installing, the README, and the lock.
#include "plugin/community.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <future>
#include <set>

#include "../lib_services/loopback_http.hpp"
#include "../support/fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "plugin/store.hpp"
#include "raw_zip.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
using svc_test::HttpRequest;
using svc_test::LoopbackHttp;
using svc_test::reply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tests unpacking and downloading with archives built in memory and HTTP servers on loopback. The
// Unpack tests call the archive functions directly on a folder of their own. The Downloads tests
// start a task on the app's runtime through spawn() and block on its future while the server
// answers from a route table. The config names the accepted prefixes and the temporary root, and a
// test that needs others changes it before starting the download. Many tests also look at what is
// left on disk afterwards.
const std::string kManifest = "{" + manifest_fields("comm") + "}";

// Paths relative to dir, sorted because directory order is not fixed. The link check comes first,
// since is_directory() follows links and would show a link to a folder as a folder.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) rel += " (link)";
    else if (e.is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Starts a task on the runtime; its result arrives through the future.
template <class T>
std::future<T> spawn(App& app, asio::awaitable<T> a) {
  // Shared, because the coroutine may finish long after this function has returned.
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  // The lambda captures nothing and takes the task and the promise as parameters: parameters are
  // moved into the coroutine's frame, while captures would die with the temporary lambda at the
  // end of this statement.
  asio::co_spawn(
      app.runtime(),
      [](asio::awaitable<T> a, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
        p->set_value(co_await std::move(a));
      }(std::move(a), p),
      asio::detached);
  return f;
}

// lstat() looks at a link itself and not at its target; the mask drops the file type and keeps the
// permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

struct Unpack : ::testing::Test {
  TempDir t;
  // One level below the temporary folder, so that "../escape.txt" would land in t, where the test
  // can look for it.
  fs::path dir = t / "u";
  Unpack() { fs::create_directory(dir); }
  Result<void> unpack(const std::vector<RawMember>& members) { return unpack_plugin_archive(raw_zip(members), dir); }
};

TEST_F(Unpack, OnlyRegularFilesWithNamesInsideTheFolder) {
  // The later check on this path means something only if the file was not there before.
  ASSERT_FALSE(fs::exists("/etc/x"));
  // Entries that are not wanted are skipped and the unpacking still succeeds. That covers names
  // leading outside, absolute names and links, and also "p/a..b.txt", which merely contains two
  // dots. "only/" leaves nothing behind: a folder appears here only when a file is written into
  // it.
  auto r = unpack({{"p/manifest.json", kManifest},
                   {"p/", "", 0040755},
                   {"../escape.txt", "no"},
                   {"p/../../escape2.txt", "no"},
                   {"p/a..b.txt", "no"},
                   {"/etc/x", "no"},
                   {"p/link", "/etc/passwd", 0120777},
                   {"p/pipe", "", 0010644},
                   {"p/sub/deep.js", "deep", 0100644, true},
                   {"only/", "", 0040755}});
  ASSERT_TRUE(r) << r.error();
  // The reader takes a special file's entry for a plain file: it is written as one.
  EXPECT_EQ(tree(dir), (std::vector<std::string>{"p/", "p/manifest.json", "p/pipe", "p/sub/", "p/sub/deep.js"}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "p/pipe")));
  EXPECT_FALSE(fs::exists("/etc/x"));
  EXPECT_FALSE(fs::exists(t / "escape.txt"));
  EXPECT_FALSE(fs::exists(t.path.parent_path() / "escape2.txt"));
  EXPECT_EQ(read_file(dir / "p/sub/deep.js"), "deep");
  // The folders are private to the user, although the archive gives "p/" the mode 0755.
  EXPECT_EQ(mode_of(dir / "p"), 0700u);
  EXPECT_EQ(mode_of(dir / "p/sub"), 0700u);
}

TEST_F(Unpack, DamageAndLimitsAreZipReadErrors) {
  struct Case {
    const char* what;
    std::vector<RawMember> members;
    std::string error_start;
  };
  std::vector<RawMember> many;
  // The <= makes one entry more than the limit, 10001 for the 10000 in the message.
  for (std::size_t i = 0; i <= kMaxZipEntries; ++i) many.push_back({"f" + std::to_string(i), ""});
  // The single bomb is one byte over 64 MiB. The two entries of 33 MiB each would fit alone but
  // make 66 MiB together, so the limit has to be counted over the whole archive. Zeros pack so
  // well that these archives stay small.
  const Case cases[] = {
      {"bad CRC", {{"manifest.json", kManifest, 0100644, false, 0x12345678u}}, "Zip read error: "},
      {"bad CRC, deflate", {{"a.js", std::string(4000, 'a'), 0100644, true, 1u}}, "Zip read error: "},
      {"zip bomb", {{"bomb", std::string((std::size_t{64} << 20) + 1, '\0'), 0100644, true}},
       "Zip read error: the unpacked content is larger than 64 MiB"},
      {"bombs together", {{"b1", std::string(std::size_t{33} << 20, '\0'), 0100644, true},
                          {"b2", std::string(std::size_t{33} << 20, '\0'), 0100644, true}},
       "Zip read error: the unpacked content is larger than 64 MiB"},
      {"too many entries", many, "Zip read error: the archive holds more than 10000 entries"},
  };
  for (const Case& c : cases) {
    auto r = unpack(c.members);
    ASSERT_FALSE(r) << c.what;
    // rfind() with position 0 can match only at the start, so this is a prefix check; the rest of
    // the message is free to differ.
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.what << ": " << r.error();
  }
  // Text that is no archive fails when it is opened, before any entry is read, and so has its own
  // message.
  auto junk = unpack_plugin_archive("not a zip at all", dir);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().rfind("Invalid zip file: ", 0), 0u) << junk.error();
}

TEST_F(Unpack, StoredDeflateBzip2AndZstdEntries) {
  // A prepared archive, because raw_zip() can write only stored and deflated entries.
  std::string bytes = read_file(brimble::testing::fixtures_dir() / "settings" / "methods.zip");
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(unpack_plugin_archive(bytes, dir));
  std::string bzip2, zstd;
  for (int i = 0; i < 20; ++i) {
    bzip2 += "{\"method\": \"bzip2\"}";
    zstd += "{\"method\": \"zstd\"}";
  }
  EXPECT_EQ(read_file(dir / "settings.json"), "{\"stored\": true}");
  EXPECT_EQ(read_file(dir / "profiles/bzip2.json"), bzip2);
  EXPECT_EQ(read_file(dir / "profiles/zstd.json"), zstd);
}

TEST_F(Unpack, WhichFolderIsThePlugin) {
  // Empties the folder before each case, so that no manifest from an earlier one can be found.
  auto found = [&](const std::vector<RawMember>& members) -> std::string {
    fs::remove_all(dir);
    fs::create_directory(dir);
    EXPECT_TRUE(unpack(members));
    auto r = find_plugin_folder(dir);
    return r ? fs::relative(*r, dir).string() : r.error();
  };
  // A manifest at the top wins over one in a subfolder. Without it the folders one level down are
  // looked at, and the first by name is taken: "alpha", though "zeta" comes first in the archive.
  // Two levels down, as in "a/b", is too deep.
  EXPECT_EQ(found({{"manifest.json", kManifest}, {"sub/manifest.json", kManifest}}), ".");
  EXPECT_EQ(found({{"one/manifest.json", kManifest}}), "one");
  EXPECT_EQ(found({{"zeta/manifest.json", kManifest}, {"alpha/manifest.json", kManifest}}), "alpha");
  EXPECT_EQ(found({{"a/b/manifest.json", kManifest}}), "No manifest.json found in zip");
  EXPECT_EQ(found({{"a/", "", 0040755}, {"b/", "", 0040755}}), "No manifest.json found in zip");
}

// A loopback "storage service" whose address is the one accepted prefix.
struct Downloads : AppFixture {
  std::map<std::string, svc_test::Plan> routes;
  // Guards routes, which the server's handler reads while a test may be adding to them.
  std::mutex routes_mu;
  // Declared after the routes and their mutex, so the handler never runs before they exist or
  // after they are gone. A target without a route answers 404.
  LoopbackHttp server{[this](const HttpRequest& q) {
    std::lock_guard g(routes_mu);
    auto it = routes.find(q.target);
    return it == routes.end() ? reply(404, "missing") : it->second;
  }};
  CommunityConfig config;

  Downloads() {
    // The server's port is known only once it runs, so the prefix is made here. The slash closes
    // the host and port.
    config.prefixes = {server.base() + "/"};
    config.temp_root = t / "tmp";
  }
  void route(const std::string& target, svc_test::Plan plan) {
    std::lock_guard g(routes_mu);
    routes[target] = std::move(plan);
  }
  std::string url(const std::string& target) const { return server.base() + target; }

  // plugin_id is the entry the archive is meant for; without it the archive's plugin is taken
  // whatever its id.
  Result<PluginManifest> install(const std::string& u, std::optional<std::string> plugin_id = std::nullopt) {
    auto f = spawn(app, install_community_plugin(app, u, config, std::move(plugin_id)));
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    return f.get();
  }
  Result<std::string> readme(const std::string& u) {
    auto f = spawn(app, fetch_community_readme(app, u, config));
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    return f.get();
  }
  // A root that was never created counts as clean too, as when an address is refused at once.
  bool no_install_folders_left() { return !fs::exists(t / "tmp") || fs::is_empty(t / "tmp"); }
};

TEST_F(Downloads, OtherAddressesAreRefusedBeforeAnyRequest) {
  // Two of these begin with the server's own address as text. What follows makes another host of
  // it: a longer name after the dot, or, after the "@", a host that turns the part before it into
  // user information.
  for (const std::string& u : std::vector<std::string>{"https://evil.example/p.zip", "http://127.0.0.1:1/p.zip",
                                                       server.base() + ".evil.example/p.zip",
                                                       server.base() + "@evil.example/p.zip", "p.zip"}) {
    EXPECT_EQ(install(u).error(), "URL must be a Firebase Storage URL") << u;
    EXPECT_EQ(readme(u).error(), "URL must be a Firebase Storage URL") << u;
  }
  // The refusal must come before a connection is opened, not after an answer.
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_FALSE(fs::exists(t / "tmp"));
}

// An address is taken apart as the client will ask it, and its scheme, host and port must be
// a prefix's own, whatever its text begins with.
TEST(DownloadAddresses, TheSchemeHostAndPortOfAPrefixAndThePathUnderIt) {
  CommunityConfig c;
  // One prefix without path or closing slash, one with a path and one with a port of its own.
  c.prefixes = {"https://h", "https://store.example/v0/b/bucket/o/", "http://127.0.0.1:8766/"};
  // Host letters compare without case, and 443 is the same as no port for https. The path is
  // resolved before it is compared: "/v0/b/bucket/o/../../other/o/p.zip" becomes
  // "/v0/b/other/o/p.zip", which is no longer under the prefix.
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://h/p.zip", true},
      {"https://h", true},
      {"https://H/p.zip", true},
      {"https://h:443/p.zip", true},
      {"https://h@evil.example/p.zip", false},
      {"https://h.evil.example/p.zip", false},
      {"https://h:8443/p.zip", false},
      {"https://user:pw@h/p.zip", false},
      {"http://h/p.zip", false},
      {"ftp://h/p.zip", false},
      {"https://store.example/v0/b/bucket/o/p.zip?alt=media", true},
      {"https://store.example/v0/b/bucket/o/../../other/o/p.zip", false},
      {"https://store.example/v0/b/other/o/p.zip", false},
      {"https://store.example/p.zip", false},
      {"http://127.0.0.1:8766/p.zip", true},
      {"http://127.0.0.1:8766.evil.example/p.zip", false},
      {"http://127.0.0.1:87660/p.zip", false},
      {"http://127.0.0.1/p.zip", false},
      {"h/p.zip", false},
      {"", false},
  };
  for (const Case& k : cases) EXPECT_EQ(accepted_download_url(c, k.url), k.accepted) << k.url;
}

// With a prefix written without the slash after the host, an address that merely begins with
// it, naming another host, is refused on the first request and on a redirect alike.
TEST_F(Downloads, AnAddressThatOnlyBeginsWithThePrefixIsRefusedAlsoOnARedirect) {
  // Serves an archive that would install, so a request that got through would show as a success
  // and a plugin folder.
  LoopbackHttp elsewhere([](const HttpRequest&) { return reply(200, raw_zip({{"manifest.json", kManifest}})); });
  config.prefixes = {server.base()};
  const std::string sly = server.base() + "@" + elsewhere.base().substr(std::string("http://").size()) + "/p.zip";
  route("/sly", svc_test::redirect(302, sly));
  // A success becomes "taken", so that error() is not called on a result that holds a value.
  auto error = [](const auto& r) { return r ? std::string("taken") : r.error(); };
  EXPECT_EQ(error(install(sly)), "URL must be a Firebase Storage URL");
  EXPECT_EQ(error(readme(sly)), "URL must be a Firebase Storage URL");
  EXPECT_EQ(error(install(url("/sly"))), "Download failed: Redirect to an address that is not allowed: " + sly);
  EXPECT_EQ(elsewhere.accepted(), 0);
  EXPECT_FALSE(fs::exists(data / "plugins"));
  EXPECT_TRUE(no_install_folders_left());
}

TEST_F(Downloads, InstallsAnArchiveAndLeavesNoTemporaryFolder) {
  route("/p.zip", reply(200, raw_zip({{"pkg/", "", 0040755},
                                      {"pkg/manifest.json", kManifest},
                                      {"pkg/index.js", "console.log(1)", 0100644, true}}),
                        "application/zip"));
  auto r = install(url("/p.zip"));
  ASSERT_TRUE(r) << r.error();
  // Compared as compact JSON, so every field that is written out counts.
  EXPECT_EQ(json::to_compact(*r), json::to_compact(*parse_manifest(kManifest)));
  EXPECT_EQ(read_file(data / "plugins/comm/index.js"), "console.log(1)");
  EXPECT_TRUE(no_install_folders_left());
  ASSERT_TRUE(server.requests()[0].header("Host"));
  EXPECT_FALSE(server.requests()[0].header("User-Agent"));  // the client's default: none
}

TEST(InstallDir, FreshPrivateAndNamedForTheInstall) {
  TempDir t;
  CommunityConfig config;
  config.temp_root = t / "tmp";
  ::mode_t old = ::umask(0);
  // With the umask at 0 nothing is masked away, so the mode 0700 below must come from the function
  // itself.
  auto a = create_install_dir(config), b = create_install_dir(config);
  ::umask(old);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  EXPECT_EQ(mode_of(a->path()), 0700u);
  std::string name = a->path().filename().string();
  // 16 characters of prefix and 36 of UUID, which is 32 digits and 4 hyphens.
  ASSERT_EQ(name.size(), 16u + 36u) << name;
  EXPECT_EQ(name.rfind("brimble-install-", 0), 0u);
  // The version digit opens the UUID's third group, after 8 digits, a hyphen, 4 digits and a
  // hyphen: index 14.
  EXPECT_EQ(name[16 + 14], '4');  // version 4
}

TEST(InstallDir, AtStartWhatAKilledInstallLeftGoesAndALiveOneStays) {
  TempDir t;
  CommunityConfig config;
  config.temp_root = t / "tmp";
  // This object stays in scope through the cleanup; holding it is what sets the live folder apart
  // from the one left behind.
  auto live = create_install_dir(config);
  ASSERT_TRUE(live) << live.error();
  write_file(live->path() / "plugin" / "main.js", "being installed");
  // Has the full form of an install folder's name, but nothing holds it.
  fs::path left = config.temp_root / "brimble-install-00000000-0000-4000-8000-000000000000";
  write_file(left / "plugin" / "main.js", "left by a kill");
  // Shares only the beginning "brimble-", so the cleanup must pass it by.
  write_file(config.temp_root / "brimble-other" / "f", "not ours");
  remove_stale_install_dirs(config);
  EXPECT_EQ(read_file(live->path() / "plugin" / "main.js"), "being installed");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(config.temp_root / "brimble-other" / "f"));
}

TEST_F(Downloads, AZipPluginArchiveReinstalls) {
  // The plugin is zipped from a second data folder, so whatever ends up under data can only have
  // come through the archive.
  fs::path other = t / "other";
  write_manifest(other / "plugins/comm", manifest_fields("comm", R"("main":"main.js")"));
  write_file(other / "plugins/comm/main.js", std::string(3000, 'm'));
  write_file(other / "plugins/comm/storage.json", R"({"private":1})");
  auto bytes = zip_plugin_folder(other, "comm");
  ASSERT_TRUE(bytes) << bytes.error();
  route("/zipped.zip", reply(200, *bytes, "application/zip"));
  // In the system's temporary folder this time.
  config.temp_root.clear();
  // The system folder is shared, and other runs may have left folders there, so the test compares
  // the set before and after and does not ask for an empty one.
  auto install_dirs = [] {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().rfind("brimble-install-", 0) == 0) out.insert(e.path().string());
    return out;
  };
  auto before = install_dirs();
  auto r = install(url("/zipped.zip"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->main, "main.js");
  EXPECT_EQ(read_file(data / "plugins/comm/main.js"), std::string(3000, 'm'));
  // The stored values belong to the player who zipped the plugin and must not travel with it.
  EXPECT_FALSE(fs::exists(data / "plugins/comm/storage.json"));
  EXPECT_EQ(install_dirs(), before);
}

TEST_F(Downloads, FailuresAnswerTheirStepAndLeaveNothing) {
  LoopbackHttp elsewhere([](const HttpRequest&) { return reply(200, "x"); });
  route("/plain.txt", reply(200, "not a zip"));
  route("/no-manifest.zip", reply(200, raw_zip({{"a/b/manifest.json", kManifest}})));
  route("/bad-crc.zip", reply(200, raw_zip({{"manifest.json", kManifest, 0100644, false, 7u}})));
  route("/builtin.zip", reply(200, raw_zip({{"manifest.json", "{" + manifest_fields("b", R"("builtin":true)") + "}"}})));
  route("/away", svc_test::redirect(302, elsewhere.base() + "/p.zip"));
  route("/hop", svc_test::redirect(302, "/p2.zip"));
  route("/p2.zip", reply(200, raw_zip({{"manifest.json", kManifest}})));
  // Promises 100 bytes and sends 5, so the status is fine and the failure comes while the body is
  // read.
  route("/cut", svc_test::Plan{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", false});
  struct Case {
    std::string target, error_start;
  };
  // Each step has its own message, which shows how far the install got: status, opening, finding
  // the manifest, reading an entry, the manifest's content, the redirect, the body.
  const Case cases[] = {
      {"/missing.zip", "Download failed with status: 404 Not Found"},
      {"/plain.txt", "Invalid zip file: "},
      {"/no-manifest.zip", "No manifest.json found in zip"},
      {"/bad-crc.zip", "Zip read error: "},
      {"/builtin.zip", "Cannot install a plugin marked as builtin"},
      {"/away", "Download failed: Redirect to an address that is not allowed: " + elsewhere.base() + "/p.zip"},
      {"/cut", "Failed to read response: "},
  };
  for (const Case& c : cases) {
    auto r = install(url(c.target));
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.target << ": " << r.error();
    EXPECT_TRUE(no_install_folders_left()) << c.target;
  }
  // The redirect's target was checked before it was asked.
  EXPECT_EQ(elsewhere.accepted(), 0);
  EXPECT_FALSE(fs::exists(data / "plugins"));
  // A redirect under the prefix is followed.
  auto hop = install(url("/hop"));
  ASSERT_TRUE(hop) << hop.error();
  EXPECT_TRUE(no_install_folders_left());

  // With this prefix the address passes the check, so the error must come from the failed
  // connection; nothing is expected to listen on port 1.
  config.prefixes.push_back("http://127.0.0.1:1/");
  EXPECT_EQ(install("http://127.0.0.1:1/x.zip").error().rfind("Download failed: ", 0), 0u);
}

TEST_F(Downloads, AnArchiveForAnEntryMustHoldThatEntrysPlugin) {
  // A plugin with a description and notes of its own is already installed under the id the archive
  // holds, so a refused install that wrote anything would show.
  write_manifest(data / "plugins/comm", manifest_fields("comm", R"("description":"the player's own")"));
  write_file(data / "plugins/comm/storage.json", R"({"notes":1})");
  route("/p.zip", reply(200, raw_zip({{"pkg/manifest.json", kManifest}, {"pkg/index.js", "new code"}})));
  struct Case {
    std::string entry, error;
  };
  // "fancy" is a valid id that does not match the archive's "comm"; "__proto__" is refused as an
  // id in itself.
  const Case cases[] = {
      {"fancy", other_plugin_text("comm", "fancy")},
      {"__proto__", "Invalid plugin ID"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install(url("/p.zip"), c.entry).error(), c.error) << c.entry;
    EXPECT_TRUE(no_install_folders_left()) << c.entry;
  }
  // No index.js here: the refused installs wrote nothing into the installed plugin.
  EXPECT_EQ(tree(data / "plugins"), (std::vector<std::string>{"comm/", "comm/manifest.json", "comm/storage.json"}));
  auto same = install(url("/p.zip"), "comm");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(read_file(data / "plugins/comm/index.js"), "new code");
}

TEST_F(Downloads, ReadmeText) {
  LoopbackHttp elsewhere([](const HttpRequest&) { return reply(200, "x"); });
  route("/README.md", reply(200, "# Hi \xc3\xa9", "text/markdown; charset=utf-8"));
  route("/away", svc_test::redirect(301, elsewhere.base() + "/README.md"));
  EXPECT_EQ(readme(url("/README.md")).value(), "# Hi \xc3\xa9");
  // The README request names the program, while the archive request sends no User-Agent at all.
  EXPECT_EQ(server.requests().back().header("User-Agent").value_or(""), "Brimble");
  EXPECT_EQ(readme(url("/nope.md")).error(), "Download failed with status: 404 Not Found");
  // The message stands without the "Download failed: " that an install puts before it.
  EXPECT_EQ(readme(url("/away")).error().rfind("Redirect to an address that is not allowed: ", 0), 0u);
  EXPECT_EQ(elsewhere.accepted(), 0);
}

TEST_F(Downloads, OtherCommandsAnswerDuringAStalledDownload) {
  std::promise<void> asked;
  // Held by pointer so that the test can destroy the server in the middle of the download.
  auto stalled = std::make_unique<LoopbackHttp>([&asked](const HttpRequest&) {
    asked.set_value();
    return svc_test::stall_after_headers(200, 100000, "PK");
  });
  config.prefixes.push_back(stalled->base() + "/");
  auto slow = spawn(app, install_community_plugin(app, stalled->base() + "/slow.zip", config));
  // Goes on only when the request has arrived, so the commands below really run during the
  // download.
  ASSERT_EQ(asked.get_future().wait_for(30s), std::future_status::ready);
  for (auto [name, args] : {std::pair{"send_command", R"({"command":"look"})"}, std::pair{"get_plugins", "{}"}}) {
    std::promise<std::pair<bool, std::string>> p;
    auto f = p.get_future();
    Dispatcher(app).dispatch(name, args, [&p](bool ok, std::string text) { p.set_value({ok, std::move(text)}); });
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready) << name;
    auto [ok, text] = f.get();
    EXPECT_TRUE(ok) << name << ": " << text;
  }
  // A wait of zero only asks for the state: the download was still pending after both commands had
  // answered.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);  // still waiting for the body
  stalled.reset();  // cuts the connection
  ASSERT_EQ(slow.wait_for(60s), std::future_status::ready);
  auto r = slow.get();
  ASSERT_FALSE(r);
  // The headers had arrived, so the cut counts as a failed read of the body and not as a failed
  // download.
  EXPECT_EQ(r.error().rfind("Failed to read response: ", 0), 0u) << r.error();
  EXPECT_TRUE(no_install_folders_left());
}

}  // namespace
