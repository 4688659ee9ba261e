#include "lib/setup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include "fake_shell.hpp"
#include "lib/app_state.hpp"
#include "temp_dir.hpp"

using namespace brimble;
using brimble::testing::read_file;
using brimble::testing::TempDir;
using brimble::testing::write_file;
namespace fs = std::filesystem;

namespace {

void make_db(const fs::path& p) {
  fs::create_directories(p.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE rooms(room_id TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Opens `path` read-only through the connection held in state and says whether it is `want`.
std::string db_file(const AppStateHolder& h) {
  auto conn = h.map_db.current();
  if (!conn) return "";
  return sqlite3_db_filename(conn->db.handle(), "main");
}

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() { shell.data_dir = t / "data"; }
  SetupSteps steps() {
    SetupSteps s;
    s.roots = ResourceRoots{t / "res", t / "dev"};
    return s;
  }
  TempDir t;
  brimble::testing::FakeShell shell;
  App app{shell, 1};
};

TEST_F(SetupTest, FailedGateTouchesNothing) {
  write_file(t / "res/builtin-plugins/p/a.js", "x");
  bool ended = false;
  auto s = steps();
  s.version_gate = [](App&) { return GateOutcome{false, std::nullopt}; };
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
    EXPECT_FALSE(fs::exists(t / "data"));
    EXPECT_EQ(app.update_info, std::optional<std::string>("{\"update_available\":true}"));
  };
  ASSERT_TRUE(run_setup(app, s));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fs::exists(t / "data"));
}

TEST_F(SetupTest, BuildsStateAndCopiesPlugins) {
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
  make_db(t / "mine.db");
  // A chosen file that opens is used.
  write_file(t / "data/settings.json",
             R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"zarn_db_path":")" + (t / "mine.db").string() + "\"}");
  ASSERT_TRUE(run_setup(app, steps()));
  EXPECT_EQ(db_file(*app.state), (t / "mine.db").string());

  // A chosen file that is gone: the shipped one, and the setting keeps its value.
  fs::remove(t / "mine.db");
  ASSERT_TRUE(run_setup(app, steps()));
  EXPECT_EQ(db_file(*app.state), (t / "res/zarn-data/_zarnmap_database.db").string());
  EXPECT_EQ(app.state->state.settings.zarn_db_path, (t / "mine.db").string());
}

TEST_F(SetupTest, UnopenableFirstCandidateMeansNoDatabase) {
  // The "_up_" candidate exists but is no file SQLite can open; the later one is not tried.
  fs::create_directories(t / "res/_up_/zarn-data/_zarnmap_database.db");
  make_db(t / "res/zarn-data/_zarnmap_database.db");
  ASSERT_TRUE(run_setup(app, steps()));
  EXPECT_FALSE(app.state->map_db.current());
}

}  // namespace
