/*
 * Runs the program's setup against a fake shell and a temporary tree, then inspects the files it
 * left and the state it built. The tests follow the start in order: the version gate can stop it
 * before anything is written, then the data folder is made, stale temporary files are cleared,
 * plugins are copied and a map database is chosen. Each test writes its input files first, calls
 * run_setup(), and reads app.state only after a run that passed the gate.
 */
#include "lib/setup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "../support/fixtures.hpp"
#include "../support/zarn_fixture.hpp"
#include "fake_shell.hpp"
#include "lib/app_state.hpp"
#include "temp_dir.hpp"

using namespace brimble;
using brimble::testing::read_file;
using brimble::testing::TempDir;
using brimble::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Makes a database that opens but has no map_id column. That is enough for the shipped candidate,
// while a saved choice with the same content is turned down.
void make_db(const fs::path& p) {
  fs::create_directories(p.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE rooms(room_id TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Opens `path` read-only through the connection held in state and says whether it is `want`.
std::string db_file(const AppStateHolder& h) {
  // No open database gives an empty string, which equals none of the paths the tests compare with.
  auto conn = h.map_db.current();
  if (!conn) return "";
  return sqlite3_db_filename(conn->db.handle(), "main");
}

class SetupTest : public ::testing::Test {
 protected:
  // Only the path is set; the folder itself must not exist until run_setup() creates it, as the
  // gate tests check.
  SetupTest() { shell.data_dir = t / "data"; }
  SetupSteps steps() {
    SetupSteps s;
    s.roots = ResourceRoots{t / "res", t / "dev"};
    return s;
  }
  // Declared first so that it is destroyed last: app goes before the shell it was given, and the
  // files are removed after both.
  TempDir t;
  brimble::testing::FakeShell shell;
  App app{shell, 1};
};

TEST_F(SetupTest, FailedGateTouchesNothing) {
  write_file(t / "res/builtin-plugins/p/a.js", "x");
  bool ended = false;
  auto s = steps();
  s.version_gate = [](App&) { return GateOutcome{false, std::nullopt}; };
  // Replaces the real ending with a flag, so control comes back and run_setup() can return false
  // to the test.
  s.end_program = [&] { ended = true; };
  bool after = false;
  s.after_gate = [&] { after = true; };
  EXPECT_FALSE(run_setup(app, s));
  EXPECT_TRUE(ended);
  EXPECT_FALSE(after);
  EXPECT_FALSE(fs::exists(t / "data"));
  EXPECT_EQ(app.state, nullptr);
}

// The shell starts the page's load there: after the gate, before anything is written.
TEST_F(SetupTest, AfterGateRunsOncePassedAndBeforeTheDataFolder) {
  auto s = steps();
  s.version_gate = [](App&) { return GateOutcome{true, std::string("{\"update_available\":true}")}; };
  int calls = 0;
  s.after_gate = [&] {
    ++calls;
    // Checked inside the hook because only there is the order visible: the update information is
    // already stored, but the data folder is not yet made.
    EXPECT_FALSE(fs::exists(t / "data"));
    EXPECT_EQ(app.update_info, std::optional<std::string>("{\"update_available\":true}"));
  };
  ASSERT_TRUE(run_setup(app, s));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fs::exists(t / "data"));
}

TEST_F(SetupTest, BuildsStateAndCopiesPlugins) {
  // The same relative path gets a different text in each resource folder, so the copied content
  // tells which one was used.
  write_file(t / "res/builtin-plugins/p/a.js", "plain");
  write_file(t / "res/_up_/builtin-plugins/p/a.js", "up");
  write_file(t / "dev/builtin-plugins/d/b.js", "dev");
  auto s = steps();
  s.version_gate = [](App&) { return GateOutcome{true, std::string(R"({"version":"2.0.0"})")}; };
  ASSERT_TRUE(run_setup(app, s));
  EXPECT_EQ(read_file(t / "data/plugins/p/a.js"), "up");  // "_up_" wins over the plain folder
  EXPECT_EQ(read_file(t / "data/plugins/d/b.js"), "dev");  // the development folder comes too
  EXPECT_TRUE(fs::is_directory(t / "data/profiles"));
  EXPECT_EQ(app.update_info, R"({"version":"2.0.0"})");
  ASSERT_NE(app.state, nullptr);
  const AppState& st = app.state->state;
  EXPECT_EQ(st.data_dir, t / "data");
  EXPECT_FALSE(st.connection);
  EXPECT_FALSE(st.active_profile);
  EXPECT_FALSE(app.state->map_db.current());
  EXPECT_EQ(app.state->log.format, "html");
  EXPECT_EQ(st.settings.speedwalk_delay_ms, 150u);
}

TEST_F(SetupTest, RemovesTheTemporaryFilesOfInterruptedSaves) {
  write_file(t / "data/.credentials.enc.tmp-1a2b3c4d", "an older password store");
  // A leading dot and a ".tmp-" ending with eight hex digits mark these leftovers; keep.txt has
  // neither and must survive.
  write_file(t / "data/profiles/.0f8e2a44-8d3c-4a6e-9a4f-7b1f5e3c2d10.json.tmp-0123abcd", "{}");
  write_file(t / "data/keep.txt", "not ours");
  ASSERT_TRUE(run_setup(app, steps()));
  EXPECT_FALSE(fs::exists(t / "data/.credentials.enc.tmp-1a2b3c4d"));
  EXPECT_TRUE(fs::is_empty(t / "data/profiles"));
  EXPECT_EQ(read_file(t / "data/keep.txt"), "not ours");
}

TEST_F(SetupTest, FallsBackToDotBrimble) {
  shell.data_dir.reset();
  fs::path old = fs::current_path();
  // The fallback folder is relative, so the working directory is moved into the temporary tree for
  // the run. It is restored before ASSERT_TRUE, which would leave the test early on failure.
  fs::current_path(t.path);
  auto s = steps();
  bool ok = run_setup(app, s);
  fs::current_path(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(app.state->state.data_dir, fs::path(".brimble"));
  EXPECT_TRUE(fs::is_directory(t / ".brimble/profiles"));
  EXPECT_TRUE(fs::is_directory(t / ".brimble/plugins"));
}

TEST_F(SetupTest, MapDatabaseChoice) {
  make_db(t / "res/zarn-data/_zarnmap_database.db");
  // A saved choice must hold the map's own tables, so this one is built from the SQL fixture and
  // not with make_db().
  brimble::testing::make_small_map(t / "mine.db", brimble::testing::fixtures_dir() / "zarn" / "small.sql");
  // A chosen file that opens is used.
  write_file(t / "data/settings.json",
             R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"zarn_db_path":")" + (t / "mine.db").string() + "\"}");
  ASSERT_TRUE(run_setup(app, steps()));
  EXPECT_EQ(db_file(*app.state), (t / "mine.db").string());

  // A chosen file that is gone: the shipped one, and the setting keeps its value.
  fs::remove(t / "mine.db");
  // A second run on the same App builds a new state, so db_file() now shows the new choice.
  ASSERT_TRUE(run_setup(app, steps()));
  EXPECT_EQ(db_file(*app.state), (t / "res/zarn-data/_zarnmap_database.db").string());
  EXPECT_EQ(app.state->state.settings.zarn_db_path, (t / "mine.db").string());
}

// A saved choice is checked as choosing it is checked, and what fails is passed over at once
// with one line on stderr: a FIFO would hold the start before the page loads.
TEST_F(SetupTest, ASavedChoiceThatIsNoMapIsPassedOverWithOneLine) {
  const fs::path shipped = t / "res/zarn-data/_zarnmap_database.db";
  make_db(shipped);
  make_db(t / "notes.db");  // a database, but not the map's tables
  ASSERT_EQ(::mkfifo((t / "fifo.db").c_str(), 0600), 0);
  fs::create_directories(t / "folder.db");
  // Opening a FIFO for reading waits for a writer. This non-blocking open succeeds only when a
  // reader is there, and so frees a stuck start; otherwise it fails and nothing needs closing.
  auto release = [&] {
    int fd = ::open((t / "fifo.db").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  };
  struct Case {
    const char* file;
    std::string error;
  } cases[] = {
      {"fifo.db", "Failed to open Zarn DB: not a regular file"},
      {"folder.db", "Failed to open Zarn DB: not a regular file"},
      {"notes.db", "Not a Zarn map database: no such column: map_id"},
  };
  for (auto& c : cases) {
    const std::string path = (t / c.file).string();
    write_file(t / "data/settings.json",
               R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"zarn_db_path":")" + path + "\"}");
    ::testing::internal::CaptureStderr();
    // Runs on its own thread so that a start stuck on the FIFO can be timed and reported.
    auto done = std::async(std::launch::async, [&] { return run_setup(app, steps()); });
    // Remembers whether the start ended by itself; the loop below then frees a stuck one, since
    // get() and the future's destructor would otherwise wait forever.
    bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) release();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended) << c.file << ": the start waited";
    ASSERT_TRUE(done.get()) << c.file;
    // Comparing the whole captured text also proves that nothing else was printed.
    EXPECT_EQ(said, "[zarn] map database \"" + path + "\" not opened: " + c.error + "\n") << c.file;
    EXPECT_EQ(db_file(*app.state), shipped.string()) << c.file;
    EXPECT_EQ(app.state->state.settings.zarn_db_path, path) << c.file;
  }
}

TEST_F(SetupTest, UnopenableFirstCandidateMeansNoDatabase) {
  // The "_up_" candidate exists but is no file SQLite can open; the later one is not tried.
  fs::create_directories(t / "res/_up_/zarn-data/_zarnmap_database.db");
  // This one would open, so having no database shows that the search stopped at the first existing
  // candidate.
  make_db(t / "res/zarn-data/_zarnmap_database.db");
  ASSERT_TRUE(run_setup(app, steps()));
  EXPECT_FALSE(app.state->map_db.current());
}

}  // namespace
