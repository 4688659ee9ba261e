/*
 * Drives the local-data commands (logs, folder choice, export, import, wipe) by name and JSON
 * text, and checks both the reply and the files left on disk. Each test builds its own program
 * over a temporary folder and a fake shell. Some wait for each reply in turn; others keep replies
 * as futures while they hold the state lock or fill the blocking pool, to show which of the two a
 * command waits for. In those the order of taking and releasing is the point of the test. The wipe
 * tests run in a child process.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "../lib/fake_shell.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/setup.hpp"
#include "../support/eventually.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Members are destroyed in reverse order, so the dispatcher goes before the app it was built on,
// the app before the shell, and the temporary folder last. Keep that order when adding members.
struct Program {
  TempDir d;
  FakeShell shell;
  std::unique_ptr<App> app;
  std::unique_ptr<Dispatcher> dispatcher;
  Program() {
    // Set before the app is built and setup runs, so the data folder lies inside the temporary
    // one.
    shell.data_dir = d.path / "data";
    app = std::make_unique<App>(shell, 2);
    SetupSteps steps;
    steps.roots = ResourceRoots{d.path / "res", {}};
    EXPECT_TRUE(run_setup(*app, steps));
    dispatcher = std::make_unique<Dispatcher>(*app);
  }
  // Runs before any member is destroyed, so the app is stopped while the dispatcher, shell and
  // folder still exist.
  ~Program() { app->stop(); }
  // The reply as "ok:" or "err:" and its text; "none" when none came in time.
  std::string call(std::string_view name, const nlohmann::json& args = nlohmann::json::object(),
                   std::chrono::milliseconds limit = 10s) {
    // Shared with the callback because the wait below can give up first: a late reply then still
    // finds a live promise to set. A second reply to the same call would make set_value throw.
    auto p = std::make_shared<std::promise<std::string>>();
    auto f = p->get_future();
    dispatcher->dispatch(name, args.dump(), [p](bool ok, std::string text) { p->set_value((ok ? "ok:" : "err:") + text); });
    if (f.wait_for(limit) != std::future_status::ready) return "none";
    return f.get();
  }
};

}  // namespace

TEST(LocalDataCommands, LogsThroughTheBridge) {
  Program p;
  fs::path logs = p.d.path / "logs";
  std::string file = (logs / "s.txt").string();
  // The reply is the file's full path as a JSON string, so the expected text goes through dump()
  // for its quotes and escapes.
  EXPECT_EQ(p.call("log_start", {{"filename", "s.txt"}, {"format", "plain"}, {"folder", logs.string()}, {"character", ""}}),
            "ok:" + nlohmann::json(file).dump());
  EXPECT_EQ(p.call("log_append", {{"text", "one"}}), "ok:null");
  EXPECT_EQ(p.call("log_stop"), "ok:null");
  // The newline comes from log_append: the three letters sent become four bytes on disk.
  EXPECT_EQ(read_file(file), "one\n");
  std::string listed = p.call("list_log_files", {{"folder", logs.string()}});
  EXPECT_NE(listed.find(R"("name":"s.txt")"), std::string::npos) << listed;
  EXPECT_EQ(p.call("read_log_file", {{"path", file}}), "ok:\"one\\n\"");

  // The settings' folder counts for reading as soon as it is saved.
  write_file(p.d.path / "other" / "o.log", "other");
  std::string other = (p.d.path / "other" / "o.log").string();
  EXPECT_EQ(p.call("read_log_file", {{"path", other}}), "err:Failed to read log file: not a log file in the log folder");
  nlohmann::json settings = {{"inter_command_delay_ms", 0}, {"speedwalk_delay_ms", 150},
                             {"log_folder", "file://" + (p.d.path / "other").string()}};
  ASSERT_EQ(p.call("save_settings", {{"newSettings", settings}}), "ok:null");
  EXPECT_EQ(p.call("read_log_file", {{"path", other}}), "ok:\"other\"");
  // The saved settings now name the other folder, yet a log in the first one can still be deleted.
  EXPECT_EQ(p.call("delete_log_file", {{"path", file}}), "ok:null");
  EXPECT_FALSE(on_disk(file));
}

// A log's text reaches the file as the JSON said it, escapes and all, in the page's form
// and in any other the JSON allows.
TEST(LocalDataCommands, LoggedTextIsTheJsonText) {
  Program p;
  fs::path logs = p.d.path / "logs";
  ASSERT_NE(p.call("log_start", {{"filename", "s.log"}, {"format", "ansi"}, {"folder", logs.string()}, {"character", ""}}).rfind("ok:", 0), std::string::npos);
  const char* texts[] = {
      R"({"text":"plain"})",
      R"({"text":""})",
      R"({"text":"<span style=\"color: #ff0000\">a &amp; b</span>\n<span class=\"bold\">c</span>"})",
      R"({"text":"\u001b[1;31mred\u001b[0m \\ \/ \b\f\r\t"})",
      "{\"text\":\"caf\xC3\xA9 \\u00e9 \\u00E9 \\u20ac \\ud83d\\ude00 \xF0\x9F\x98\x80 \\u0000 end\"}",
      R"({ "text" : "spaced" })",
      R"({"text":"first","text":"last"})",
      R"({"other":"x","text":"two keys"})",
  };
  std::string want;
  for (const char* t : texts) {
    auto reply = std::make_shared<std::promise<std::string>>();
    p.dispatcher->dispatch("log_append", t, [reply](bool ok, std::string text) { reply->set_value((ok ? "ok:" : "err:") + text); });
    // Waiting for each reply before sending the next keeps the lines in the order that want is
    // built in.
    EXPECT_EQ(reply->get_future().get(), "ok:null") << t;
    // The JSON library sets the expected value. With a repeated key it keeps the last one, so the
    // log must say "last" and not "first".
    want += nlohmann::json::parse(t)["text"].get<std::string>() + "\n";
  }
  EXPECT_EQ(p.call("log_stop"), "ok:null");
  EXPECT_EQ(read_file(logs / "s.log"), want);
}

TEST(LocalDataCommands, PickLogFolderAnswersTheChoiceOrNull) {
  Program p;
  // The fake shell has no folder picked yet, which stands for a dialog closed without a choice.
  EXPECT_EQ(p.call("pick_log_folder"), "ok:null");
  p.shell.picked_folder = fs::path("/home/u/caf\xC3\xA9 logs");
  EXPECT_EQ(p.call("pick_log_folder"), "ok:\"/home/u/caf\xC3\xA9 logs\"");
  p.shell.picked_folder = fs::path("/home/u/\xFF");
  // The byte FF cannot occur in UTF-8, so the reply carries U+FFFD (EF BF BD) in its place and
  // stays valid JSON.
  EXPECT_EQ(p.call("pick_log_folder"), "ok:\"/home/u/\xEF\xBF\xBD\"");
}

const std::string kProfile =
    R"({"id": "11111111-1111-1111-1111-111111111111", "name": "a", "host": "h", "port": 23, "auto_connect": false,
"inter_command_delay_ms": 0, "triggers": [], "aliases": [], "timers": [], "vitals_triggers": []})";
// The name is the id inside kProfile plus the extension.
const std::string kProfileFile = "11111111-1111-1111-1111-111111111111.json";

TEST(LocalDataCommands, ExportAndImportThroughTheBridge) {
  Program p;
  write_file(p.d.path / "data" / "profiles" / kProfileFile, kProfile);
  std::string zip = (p.d.path / "out.zip").string();
  EXPECT_EQ(p.call("export_settings", {{"destPath", zip}}), "ok:" + nlohmann::json(zip).dump());
  // Overwritten after the export, so only a real restore from the zip can bring the old content
  // back.
  write_file(p.d.path / "data" / "profiles" / kProfileFile, "changed");
  std::string r = p.call("import_settings", {{"zipPath", zip}});
  EXPECT_TRUE(r.starts_with("ok:\"") && r.ends_with(" files imported. Restart Brimble to apply changes.\"")) << r;
  EXPECT_EQ(read_file(p.d.path / "data" / "profiles" / kProfileFile), kProfile);
}

// The unpacking runs while another command holds the state lock; only the renames wait for it.
TEST(LocalDataCommands, AnImportUnpacksWithoutTheStateLock) {
  Program p;
  const fs::path data = p.d.path / "data";
  write_file(data / "settings.json", R"({"inter_command_delay_ms": 0, "speedwalk_delay_ms": 150})");
  write_file(data / "profiles" / kProfileFile, kProfile);
  std::string zip = (p.d.path / "out.zip").string();
  ASSERT_EQ(p.call("export_settings", {{"destPath", zip}}), "ok:" + nlohmann::json(zip).dump());
  // Counts the direct entries of every folder whose name starts with ".import-", without going
  // deeper. It gives 0 both when no such folder exists and when one is empty.
  auto staged_files = [&] {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().starts_with(".import-"))
        n += static_cast<std::size_t>(std::distance(fs::directory_iterator(e.path()), fs::directory_iterator()));
    return n;
  };
  auto held = p.app->state->mutex.try_lock();
  ASSERT_TRUE(held);
  auto answer = std::make_shared<std::promise<std::string>>();
  auto f = answer->get_future();
  p.dispatcher->dispatch("import_settings", nlohmann::json{{"zipPath", zip}}.dump(),
                         [answer](bool ok, std::string text) { answer->set_value((ok ? "ok:" : "err:") + text); });
  // Polls with a sleep of 1 ms, so it gives up after 20 seconds or a little more. It stops early
  // once two entries are there.
  for (int i = 0; i < 20000 && staged_files() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(staged_files(), 2u) << "settings.json and the profile, unpacked while the lock is held";
  // A wait of zero only looks at the state: a ready future here would mean that the import
  // finished without the lock.
  EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "the renames wait for the lock";
  held->unlock();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "ok:\"2 files imported. Restart Brimble to apply changes.\"");
  EXPECT_EQ(staged_files(), 0u);
}

namespace {

// Holds blocking-pool threads until opened, as slow page saves would.
class PoolGate {
 public:
  explicit PoolGate(App& app) : app_(app) {}
  // Opening here lets the held threads go even when an ASSERT leaves the test early. The tests
  // declare the gate after the Program, so it is destroyed first and the app is not stopped with
  // its pool still blocked.
  ~PoolGate() { open(); }
  PoolGate(const PoolGate&) = delete;
  PoolGate& operator=(const PoolGate&) = delete;
  // Takes `n` more threads; false when they are not all held in time.
  bool hold(unsigned n) {
    // started_ is not reset between calls, so the target adds up: hold(2) followed by hold(3)
    // waits for a count of 5.
    unsigned want = started_ + n;
    for (unsigned i = 0; i < n; ++i)
      // The thread keeps its own copy of the future: the gate may be gone before it wakes.
      asio::post(app_.blocking(), [this, opened = opened_] {
        // Counted before the wait, so once the count reaches the target that many threads are
        // occupied, not merely queued.
        ++started_;
        opened.wait();
      });
    return eventually([&] { return started_ >= want; }, 10s);
  }
  void open() {
    // A promise can be set only once. The exchange makes a second open(), such as the one from the
    // destructor, do nothing.
    if (!std::exchange(is_open_, true)) promise_.set_value();
  }

 private:
  App& app_;
  std::promise<void> promise_;
  // Must stay below promise_, since members are initialised in order of declaration and this one
  // is taken from it.
  std::shared_future<void> opened_ = promise_.get_future().share();
  std::atomic<unsigned> started_{0};
  bool is_open_ = false;
};

// Sends a command and returns at once, where Program::call would wait. The callback shares
// ownership of the promise, and dropping the returned future does not block.
std::future<std::string> dispatch(Program& p, std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto f = answer->get_future();
  p.dispatcher->dispatch(name, args.dump(),
                         [answer](bool ok, std::string text) { answer->set_value((ok ? "ok:" : "err:") + text); });
  return f;
}

}  // namespace

// A log start or stop, or an export, waiting for a pool that slow jobs fill holds no lock
// that other commands need. Two starts still run one after the other: one log open, the
// other closed with its footer.
TEST(LocalDataCommands, JobsWaitingForAFullPoolHoldNoStateLock) {
  for (std::string command : {"log_start", "log_stop", "export_settings"}) {
    SCOPED_TRACE(command);
    Program p;
    fs::path logs = p.d.path / "logs";
    auto start = [&](const std::string& name) {
      return dispatch(p, "log_start",
                      {{"filename", name}, {"format", "html"}, {"folder", logs.string()}, {"character", "Bob"}});
    };
    // A log must be open before the pool is filled, since a start sent afterwards would itself
    // wait for a thread.
    if (command == "log_stop") {
      ASSERT_EQ(start("b.html").get().substr(0, 3), "ok:");
    }
    std::string zip = (p.d.path / "out.zip").string();
    std::vector<std::future<std::string>> answers;
    PoolGate gate(*p.app);
    // Takes as many threads as the pool has, so jobs posted from here on stay queued until the
    // gate opens.
    ASSERT_TRUE(gate.hold(App::kBlockingThreads));
    if (command == "log_start") {
      answers.push_back(start("a.html"));
      answers.push_back(start("b.html"));
    } else if (command == "log_stop") {
      answers.push_back(dispatch(p, "log_stop"));
    } else {
      answers.push_back(dispatch(p, "export_settings", {{"destPath", zip}}));
    }
    // If the lock were held, call() would give up after its 10 seconds and return "none", whose
    // first three letters are not "ok:".
    EXPECT_EQ(p.call("get_settings").substr(0, 3), "ok:") << "a command that needs the state lock answers";
    gate.open();
    for (auto& a : answers) EXPECT_EQ(a.get().substr(0, 3), "ok:");
    if (command == "export_settings") {
      EXPECT_TRUE(on_disk(zip));
      continue;
    }
    if (command == "log_start") {
      // Goes to whichever log is open now, which marks the start that ran last.
      EXPECT_EQ(p.call("log_append", {{"text", "line"}}), "ok:null");
    }
    EXPECT_EQ(p.call("log_stop"), "ok:null");
    const std::string footer = "</pre>\n</body>\n</html>\n";
    std::string b = read_file(logs / "b.html");
    // Nothing was appended in this case, so the footer follows directly on the opening tag.
    if (command == "log_stop") {
      EXPECT_TRUE(b.ends_with("<pre>\n" + footer)) << b;
      continue;
    }
    // The later of the two starts got the line; the earlier one was closed first.
    std::string a = read_file(logs / "a.html");
    // Either start may run first. If b.html is the one without the line, it was closed first, so
    // the contents are swapped and a stands for the earlier log in both cases.
    if (b.ends_with("<pre>\n" + footer)) std::swap(a, b);
    EXPECT_TRUE(a.ends_with("<pre>\n" + footer)) << a;
    EXPECT_TRUE(b.ends_with("<pre>\nline\n" + footer)) << b;
  }
}

// The import's renames run under the state lock, not on a pool that slow jobs fill.
TEST(LocalDataCommands, AnImportCommitsWithoutWaitingForThePool) {
  Program p;
  const fs::path data = p.d.path / "data";
  write_file(data / "profiles" / kProfileFile, kProfile);
  std::string zip = (p.d.path / "out.zip").string();
  ASSERT_EQ(p.call("export_settings", {{"destPath", zip}}), "ok:" + nlohmann::json(zip).dump());
  write_file(data / "profiles" / kProfileFile, "changed");
  // One entry is enough here, because the zip holds only the profile.
  auto staged = [&] {
    for (auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().starts_with(".import-") && !fs::is_empty(e.path())) return true;
    return false;
  };
  // Unpacked while the lock is held here; then every pool thread is taken before the renames.
  auto held = p.app->state->mutex.try_lock();
  ASSERT_TRUE(held);
  auto imported = dispatch(p, "import_settings", {{"zipPath", zip}});
  ASSERT_TRUE(eventually(staged, 10s));
  PoolGate gate(*p.app);
  ASSERT_TRUE(gate.hold(App::kBlockingThreads));
  held->unlock();
  // The gate is still closed at this point, so a ready answer shows that the renames needed no
  // pool thread. wait_for leaves the result in place for the get() below.
  EXPECT_EQ(imported.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(p.call("get_settings").substr(0, 3), "ok:");
  gate.open();
  EXPECT_EQ(imported.get(), "ok:\"1 files imported. Restart Brimble to apply changes.\"");
  EXPECT_EQ(read_file(data / "profiles" / kProfileFile), kProfile);
}

// In a child: the wipe stops the process's writes for good.
TEST(LocalDataCommands, WipeKeepsTheOpenLogRestartsAndNeverAnswers) {
  // Each failed step returns its own number, so the status tells which one it was.
  int status = in_child([&] {
    Program p;
    fs::path data = p.d.path / "data";
    write_file(data / "profiles" / "a.json", "{}");
    auto started = p.call("log_start", {{"filename", "s.txt"}, {"format", "plain"}, {"folder", (data / "logs").string()},
                                        {"character", ""}});
    if (started.substr(0, 3) != "ok:") return 1;
    // The chosen folder, as the page stores it.
    write_file(data / "chosen logs" / "old.html", "an older log");
    // The folder's name has a space, written %20 in the URL. The wipe must decode it to recognise
    // the folder, or old.html would be deleted with the rest.
    nlohmann::json settings = {{"inter_command_delay_ms", 0}, {"speedwalk_delay_ms", 150},
                               {"log_folder", "file://" + (data / "chosen%20logs").string()}};
    if (p.call("save_settings", {{"newSettings", settings}}) != "ok:null") return 6;
    // Silence is the expected result, so a passing run waits out the whole limit; one second keeps
    // that short.
    if (p.call("wipe_all_local_data", nlohmann::json::object(), 1s) != "none") return 2;
    if (p.shell.restarts != 1) return 3;
    if (on_disk(data / "profiles") || on_disk(data / "settings.json")) return 4;
    if (!on_disk(data / "logs" / "s.txt") || !on_disk(data / "chosen logs" / "old.html")) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(LocalDataCommands, AWipeThatLeavesSomethingAnswersWhatAndDoesNotRestart) {
  int status = in_child([&] {
    Program p;
    // A plain file at the folder's path makes the removal fail with "Not a directory", which the
    // answer must quote after the path.
    write_file(p.d.path / "config", "a file where the config folder should be");
    p.shell.config_dir = p.d.path / "config";
    std::string answer = p.call("wipe_all_local_data");
    std::string want = "err:Not everything could be removed, and nothing more is saved until Brimble restarts. Still there: " +
                       (p.d.path / "config").string() + " (Not a directory)";
    if (answer != want) {
      // The parent compares only the status, so the child prints the unexpected answer itself.
      std::fprintf(stderr, "answered: %s\n", answer.c_str());
      return 1;
    }
    return p.shell.restarts == 0 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}
