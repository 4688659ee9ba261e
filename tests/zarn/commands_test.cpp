/*
 * Sends map commands by name through the dispatcher, as the program would, and compares the JSON
 * or error text that comes back. The fixture turns the callback's answer into a future, so a test
 * can wait for it or run other commands meanwhile. Lookups answer null or [] until a database is
 * chosen, so tests that need rows choose one first; the choice lives in the shared app state and
 * in settings.json under the data folder. The step budget and the image file names are tested by
 * direct calls, without an app.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "../lib/fake_shell.hpp"
#include "lib/app.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "zarn/map_images.hpp"
#include "zarn/map_store.hpp"
#include "zarn/path.hpp"
#include "zarn_test.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

// On success the text is JSON; on failure it is the bare message. The defaulted comparison checks
// flag and text together.
struct Reply {
  bool ok;
  std::string text;
  bool operator==(const Reply&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Reply
// for mismatches to print readably.
std::ostream& operator<<(std::ostream& o, const Reply& r) { return o << (r.ok ? "ok " : "error ") << r.text; }

class ZarnCommands : public ::testing::Test {
 protected:
  // Runs before a command is dispatched, so the app has its state holder and data folder by then.
  // The paths are only set here; the folders are not created.
  ZarnCommands() {
    shell.resources = t / "res";
    app.state = std::make_shared<AppStateHolder>();
    state().data_dir = t / "data";
  }
  // A plain reference, taken without the state lock. The tests touch it before a command starts or
  // after its answer has arrived.
  AppState& state() { return app.state->state; }
  // The answer to come; the call runs meanwhile.
  std::future<Reply> start(std::string_view name, std::string_view args) {
    // The answer may come after this function has returned and the dispatcher is gone, so the
    // callback shares ownership of the promise and captures nothing else from this frame.
    auto p = std::make_shared<std::promise<Reply>>();
    Dispatcher d(app);
    d.dispatch(name, args, [p](bool ok, std::string text) { p->set_value({ok, std::move(text)}); });
    return p->get_future();
  }
  Reply call(std::string_view name, std::string_view args) {
    auto f = start(name, args);
    // Passing 20 seconds only records a failure; get() below still waits for the answer.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  fs::path small_file() {
    auto f = t / "maps" / "small.db";
    // Built once per test, so later calls are just a way to name the same path in comparisons.
    if (!fs::exists(f)) {
      fs::create_directories(f.parent_path());
      make_small_map(f, small_sql());
    }
    return f;
  }
  fs::path endless_file() {
    auto f = t / "maps" / "endless.db";
    fs::create_directories(f.parent_path());
    make_small_map(f, brimble::testing::fixtures_dir() / "zarn" / "endless.sql");
    return f;
  }
  Reply choose(const fs::path& p) { return call("set_zarn_db_path", js(std::map<std::string, std::string>{{"path", p.string()}})); }

  // Members are destroyed in reverse order: the app goes first, while the shell and the folder it
  // uses still exist.
  TempDir t;
  FakeShell shell;
  App app{shell, 2};
};

struct Cmd {
  const char* name;
  const char* args;
  const char* empty;  // the answer without a database
};
// The arguments are picked so that the small map gives something other than the empty answer,
// which lets one table serve both tests below. A path from a room to itself, for example, is null
// without a database and [] with one.
const Cmd kLookups[] = {
    {"zarn_lookup_room", R"({"roomId":"ab12cd0001"})", "null"},
    {"zarn_lookup_room_prefix", R"({"prefix":"ab12"})", "null"},
    {"zarn_get_exits", R"({"roomId":"ab12cd0001"})", "[]"},
    {"zarn_get_area", R"({"mapId":1})", "[]"},
    {"zarn_get_area_exits", R"({"mapId":1})", "[]"},
    {"zarn_get_room_info", R"({"roomId":"ab12cd0001"})", "null"},
    {"zarn_get_npc_items", R"({"npcId":"npc03"})", "[]"},
    {"zarn_find_path", R"({"fromRoomId":"ab12cd0001","toRoomId":"ab12cd0001"})", "null"},
    {"zarn_find_nearest_room", R"({"mapId":1,"x":0,"y":0,"snapRadius":5})", "null"},
    {"zarn_search_rooms", R"({"query":"","playerRoomId":"ab12cd0001"})", "[]"},
    {"zarn_search_items", R"({"query":""})", "[]"},
    {"zarn_get_item_locations", R"({"itemName":"torch","playerRoomId":null})", "[]"},
    {"zarn_search_npcs", R"({"query":"","location":"Town"})", "[]"},
};

TEST_F(ZarnCommands, WithoutADatabase) {
  for (auto& c : kLookups) EXPECT_EQ(call(c.name, c.args), (Reply{true, c.empty})) << c.name;
  // Kept out of the table because its answer depends on image files, and this test has none.
  EXPECT_EQ(call("zarn_get_map_image", R"({"mapId":1})"), (Reply{true, "null"}));
}

TEST_F(ZarnCommands, AnswersFromTheChosenDatabase) {
  ASSERT_EQ(choose(small_file()), (Reply{true, "null"}));
  for (auto& c : kLookups) {
    auto r = call(c.name, c.args);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_NE(r.text, c.empty) << c.name;
  }
  EXPECT_EQ(call("zarn_lookup_room_prefix", R"({"prefix":"AB12CD0001"})").text,
            R"({"room_id":"ab12cd0001","map_id":1,"xpos":0,"ypos":0,"room_short":"Town Square","room_type":"square"})");
  EXPECT_EQ(call("zarn_find_path", R"({"fromRoomId":"ab12cd0001","toRoomId":"ab12cd0011"})").text,
            R"(["east","down","up","west"])");
  // Exits lead one way: the four steps above have no way back, which is null and not an empty
  // path.
  EXPECT_EQ(call("zarn_find_path", R"({"fromRoomId":"ab12cd0011","toRoomId":"ab12cd0001"})").text, "null");
  // The 24 characters are the brace, the quoted key, the colon, the quoted ten-character id and
  // the comma; the rest of the row is left open.
  EXPECT_EQ(call("zarn_find_nearest_room", R"({"mapId":2,"x":1,"y":1,"snapRadius":1})").text.substr(0, 24),
            R"({"room_id":"ab12cd0005",)");
  // The room also has a south exit whose guessed is NULL; it is missing from this list, although
  // path finding follows it.
  EXPECT_EQ(call("zarn_get_room_info", R"({"roomId":"ab12cd0002"})").text,
            R"({"room":{"room_id":"ab12cd0002","map_id":1,"xpos":0,"ypos":10,"room_short":"North Road","room_type":"road"},)"
            R"("exits":[{"room_id":"ab12cd0002","connect_id":"ab12cd0016","exit":"ne","guessed":0}],"npcs":[],"shops":[]})");
  // The location outranks distance: npc08 stands nearer the player, but npc04 matches "Mill" and
  // comes first.
  EXPECT_EQ(call("zarn_search_npcs", R"({"query":"Miller","playerRoomId":"ab12cd0002","location":"Mill"})").text,
            R"([{"npc_id":"npc04","map_id":1,"npc_name":"Miller Zoe","room_id":"ab12cd0011"},)"
            R"({"npc_id":"npc08","map_id":1,"npc_name":"Miller Tom","room_id":"ab12cd0001"}])");
}

TEST_F(ZarnCommands, ChoosingADatabase) {
  ASSERT_EQ(choose(small_file()), (Reply{true, "null"}));
  EXPECT_EQ(state().settings.zarn_db_path, small_file().string());
  EXPECT_NE(read_file(t / "data" / "settings.json").find(small_file().string()), std::string::npos);

  // A missing file changes nothing.
  auto missing = choose(t / "nope.db");
  EXPECT_FALSE(missing.ok);
  // rfind from position 0 is a starts-with test; the reason after the prefix is not pinned down.
  EXPECT_EQ(missing.text.rfind("Failed to open Zarn DB: ", 0), 0u) << missing.text;
  EXPECT_EQ(state().settings.zarn_db_path, small_file().string());
  EXPECT_NE(call("zarn_lookup_room", R"({"roomId":"ab12cd0001"})").text, "null");

}

// A file that is no map database is refused, naming what is missing; the old choice stays.
TEST_F(ZarnCommands, ChoosingAFileThatIsNoMap) {
  ASSERT_EQ(choose(small_file()), (Reply{true, "null"}));
  // Kept to show that a refused choice leaves the settings file the same byte for byte.
  const std::string on_file = read_file(t / "data" / "settings.json");
  fs::create_directories(t / "bad");
  // The length 36 is the 35 bytes written here plus the literal's closing zero.
  write_file(t / "bad" / "random.db", std::string("\x13\x37 not sqlite at all, just bytes \xff\xfe", 36));
  // SQLite takes an empty file for a valid database without tables, so the expected message names
  // a missing table and not a bad file.
  write_file(t / "bad" / "empty.db", "");
  make_non_map(t / "bad" / "notes.db");
  // Both tables exist, but room_exits lacks the guessed column, so a check of table names alone
  // would let this file through.
  exec_sql(t / "bad" / "old.db", "CREATE TABLE rooms(room_id, map_id, xpos, ypos, room_short, room_type);"
                                 "CREATE TABLE room_exits(room_id, connect_id, exit);");
  // A complete map with one table dropped, which shows that the check reaches beyond the room
  // tables.
  exec_sql(t / "bad" / "no_items.db", read_file(small_sql()) + "DROP TABLE items;");
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"random.db", "Not a Zarn map database: file is not a database"},
      {"empty.db", "Not a Zarn map database: no such table: rooms"},
      {"notes.db", "Not a Zarn map database: no such table: rooms"},
      {"old.db", "Not a Zarn map database: no such column: guessed"},
      {"no_items.db", "Not a Zarn map database: no such table: items"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(choose(t / "bad" / c.file), (Reply{false, c.text})) << c.file;
    // Checked inside the loop, so each bad file meets the choice as the previous refusal left it.
    EXPECT_EQ(state().settings.zarn_db_path, small_file().string()) << c.file;
    EXPECT_EQ(read_file(t / "data" / "settings.json"), on_file) << c.file;
    EXPECT_NE(call("zarn_lookup_room", R"({"roomId":"ab12cd0001"})").text, "null") << c.file;
  }
}

// What is no regular file is refused before SQLite opens it, so the answer comes at once: a
// FIFO (or one as the journal SQLite reads beside the file) would hold the command, and a
// blocking-pool thread, until something wrote to it.
TEST_F(ZarnCommands, ChoosingWhatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(choose(small_file()), (Reply{true, "null"}));
  const std::string on_file = read_file(t / "data" / "settings.json");
  const fs::path odd = t / "odd";
  fs::create_directories(odd / "folder.db");
  ASSERT_EQ(::mkfifo((odd / "fifo.db").c_str(), 0600), 0);
  fs::create_symlink(odd / "fifo.db", odd / "link.db");
  // A good map under the name SQLite pairs with "journal.db-journal", so only the FIFO beside it
  // can cause the refusal.
  make_small_map(odd / "journal.db", small_sql());
  ASSERT_EQ(::mkfifo((odd / "journal.db-journal").c_str(), 0600), 0);
  // Lets an open that waits on one of the FIFOs go on, so a failing run still ends.
  auto release = [&] {
    for (const char* f : {"fifo.db", "journal.db-journal"}) {
      // Opening a FIFO for writing with O_NONBLOCK fails at once when no reader waits, so this
      // cannot hang. When one does wait, the open succeeds, and the close gives that reader an end
      // of file.
      int fd = ::open((odd / f).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  };
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"fifo.db", "Failed to open Zarn DB: not a regular file"},
      {"link.db", "Failed to open Zarn DB: not a regular file"},
      {"folder.db", "Failed to open Zarn DB: not a regular file"},
      {"journal.db", "Failed to open Zarn DB: the journal beside it is not a regular file"},
  };
  for (auto& c : cases) {
    // Uses start() because call() would block in get() with no chance to release a waiting open.
    auto f = start("set_zarn_db_path", js(std::map<std::string, std::string>{{"path", (odd / c.file).string()}}));
    // Fixed before the loop below begins releasing, so an answer that needed a release still
    // counts as a failure. With a timely answer the loop never calls release().
    bool answered = f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (f.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) release();
    EXPECT_TRUE(answered) << c.file << " got no answer";
    EXPECT_EQ(f.get(), (Reply{false, c.text})) << c.file;
    EXPECT_EQ(state().settings.zarn_db_path, small_file().string()) << c.file;
    EXPECT_EQ(read_file(t / "data" / "settings.json"), on_file) << c.file;
    EXPECT_NE(call("zarn_lookup_room", R"({"roomId":"ab12cd0001"})").text, "null") << c.file;
  }
}

// A page record read before the choice does not put the old path back.
TEST_F(ZarnCommands, AStaleSettingsWriteKeepsTheChoice) {
  auto stale = call("get_settings", "{}");
  ASSERT_TRUE(stale.ok);
  ASSERT_EQ(choose(small_file()), (Reply{true, "null"}));
  // The get_settings answer is already a JSON object, so it goes in unquoted, carrying the path
  // from before the choice.
  EXPECT_EQ(call("save_settings", R"({"newSettings":)" + stale.text + "}"), (Reply{true, "null"}));
  EXPECT_EQ(state().settings.zarn_db_path, small_file().string());
  EXPECT_NE(read_file(t / "data" / "settings.json").find(small_file().string()), std::string::npos);
}

// A map query that never ends holds only its connection: a command that takes the state
// lock is answered meanwhile, and the query itself ends with an error.
TEST_F(ZarnCommands, ALongQueryDelaysNoOtherCommand) {
  ASSERT_EQ(choose(endless_file()), (Reply{true, "null"}));
  auto slow = start("zarn_lookup_room_prefix", R"({"prefix":"zz"})");
  auto settings = call("get_settings", "{}");
  EXPECT_TRUE(settings.ok);
  EXPECT_NE(settings.text.find("endless.db"), std::string::npos);
  // A zero wait only asks for the state. If the query had already ended, the quick settings answer
  // would prove nothing about the lock.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "ended before get_settings";
  ASSERT_EQ(slow.wait_for(std::chrono::minutes(5)), std::future_status::ready);
  EXPECT_EQ(slow.get(), (Reply{false, zarn::kTooLong}));
  // The connection answers again afterwards.
  EXPECT_EQ(call("zarn_get_exits", R"({"roomId":"r1"})"), (Reply{true, "[]"}));
}

// Stopping the program ends a query that is running.
TEST_F(ZarnCommands, StoppingEndsARunningQuery) {
  ASSERT_EQ(choose(endless_file()), (Reply{true, "null"}));
  auto slow = start("zarn_lookup_room_prefix", R"({"prefix":"zz"})");
  EXPECT_TRUE(call("get_settings", "{}").ok);
  // Stopped on a second thread, so this one can notice that it hangs.
  auto stopped = std::async(std::launch::async, [this] { app.stop(); });
  if (stopped.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the runtime did not stop while the query ran";
    // A future from std::async waits in its destructor, so returning from the test would hang as
    // well; _Exit skips destructors.
    std::_Exit(1);
  }
}

TEST_F(ZarnCommands, FailedSettingsWriteKeepsTheNewDatabase) {
  // A regular file as the parent makes creating the data folder fail, whatever the user's rights.
  write_file(t / "blocker", "a file where the data folder's parent should be");
  state().data_dir = t / "blocker" / "data";
  auto r = choose(small_file());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("Failed to create profiles directory: ", 0), 0u) << r.text;
  // The command reports the failed write, yet the new path stays in memory and the new database
  // answers.
  EXPECT_EQ(state().settings.zarn_db_path, small_file().string());
  EXPECT_NE(call("zarn_lookup_room", R"({"roomId":"ab12cd0001"})").text, "null");
}

// The step budget on its own: a view that never ends and a very long exit list are cut
// short with the error, a stop request cuts at once, and the connection works afterwards.
TEST(ZarnBudget, CutsLongWorkShort) {
  TempDir t;
  make_small_map(t / "endless.db", brimble::testing::fixtures_dir() / "zarn" / "endless.sql");
  // Makes 300,000 exits in one line, r0 to r1 up to r299999 to r300000, so r0 to r400 takes
  // exactly 400 steps.
  exec_sql(t / "exits.db",
           "CREATE TABLE room_exits(room_id, connect_id, exit, guessed);"
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299999) "
           "INSERT INTO room_exits SELECT 'r' || i, 'r' || (i + 1), 'east', 0 FROM n;");
  auto endless = open_or_die(t / "endless.db");
  auto exits = open_or_die(t / "exits.db");
  std::atomic<bool> running{false}, stopping{true};
  // The work is wrapped in lambdas so that the same call can run under different budgets and
  // flags.
  auto prefix = [&] { return zarn::get_room_by_prefix(endless, "zz"); };
  auto path = [&] { return zarn::find_path(exits, "r0", "r400"); };

  auto cut = zarn::bounded(endless, running, prefix, 1'000'000);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Map query took too long");
  // This budget is too small for the long list; the same search succeeds below with the default
  // one.
  EXPECT_FALSE(zarn::bounded(exits, running, path, 100'000));
  EXPECT_FALSE(zarn::bounded(endless, stopping, prefix));

  auto found = zarn::bounded(exits, running, path);
  ASSERT_TRUE(found);
  // Two layers: the outer result says whether the work was cut short, the inner one whether a path
  // exists.
  ASSERT_TRUE(found.value());
  EXPECT_EQ(found.value()->size(), 400u);
  EXPECT_EQ(zarn::get_room_by_prefix(endless, "r12")->room_id, "r12");
}

TEST(ZarnImages, TableAndCandidates) {
  for (std::int64_t id : {0, -1, 36, 66, 98, 100}) EXPECT_EQ(zarn::map_id_to_filename(id), "") << id;
  std::set<std::string> seen;
  int rows = 0;
  for (std::int64_t id = -5; id < 200; ++id) {
    auto n = zarn::map_id_to_filename(id);
    if (n.empty()) continue;
    ++rows;
    // The ids 1 to 65 without 36 make 64, and 99 makes the 65 rows counted below.
    EXPECT_TRUE(id >= 1 && id <= 99 && id != 36 && (id <= 65 || id == 99)) << id;
    EXPECT_TRUE(n.size() >= 6 && n.size() <= 20) << n;
    EXPECT_EQ(n.substr(n.size() - 4), ".png");
    // The first character outside the set must be the dot of ".png", so the stem holds only
    // lower-case letters and underscores.
    EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 0), n.size() - 4) << n;
    EXPECT_TRUE(seen.insert(n).second) << n;
  }
  EXPECT_EQ(rows, 65);

  ResourceRoots both{fs::path("/res"), fs::path("/dev")};
  using P = std::vector<fs::path>;
  // The order is the search order: beside the database, then the two places under the first root,
  // then the second root.
  EXPECT_EQ(zarn::map_image_candidates("a.png", "/maps/x.db", both),
            (P{"/maps/a.png", "/res/_up_/zarn-data/a.png", "/res/zarn-data/a.png", "/dev/zarn-data/a.png"}));
  // A bare file name has no parent folder, so the candidate is the bare image name. An empty path,
  // "/" and no path at all add no such candidate, as the cases below show.
  EXPECT_EQ(zarn::map_image_candidates("a.png", "x.db", ResourceRoots{std::nullopt, {}}), (P{"a.png"}));
  EXPECT_EQ(zarn::map_image_candidates("a.png", "", ResourceRoots{std::nullopt, fs::path("/dev")}),
            (P{"/dev/zarn-data/a.png"}));
  EXPECT_EQ(zarn::map_image_candidates("a.png", "/", ResourceRoots{fs::path("/res"), {}}),
            (P{"/res/_up_/zarn-data/a.png", "/res/zarn-data/a.png"}));
  EXPECT_EQ(zarn::map_image_candidates("a.png", std::nullopt, ResourceRoots{std::nullopt, {}}), P{});
}

TEST_F(ZarnCommands, MapImages) {
  const std::string name = zarn::map_id_to_filename(1);
  auto image = [&](std::int64_t id) { return call("zarn_get_map_image", "{\"mapId\":" + std::to_string(id) + "}"); };
  for (std::int64_t id : {1, 35, 37, 65, 99, 36, 0, -1, 66, 98, 100}) EXPECT_EQ(image(id), (Reply{true, "null"})) << id;

  const std::string prefix = "\"data:image/png;base64,";
  write_file(t / "res" / "zarn-data" / name, "abc");
  // Three bytes encode to four symbols without padding; the single byte below gives two symbols
  // and "==".
  EXPECT_EQ(image(1), (Reply{true, prefix + "YWJj\""}));
  write_file(t / "res" / "_up_" / "zarn-data" / name, "a");
  EXPECT_EQ(image(1), (Reply{true, prefix + "YQ==\""}));
  // Beside the chosen database first.
  ASSERT_TRUE(choose(small_file()).ok);
  // An empty file still counts as found: the answer is the prefix with no data after it, not null.
  write_file(small_file().parent_path() / name, "");
  EXPECT_EQ(image(1), (Reply{true, prefix + "\""}));

  // The first existing candidate answers even when it cannot be read.
  fs::remove(small_file().parent_path() / name);
  // A folder with the image's name exists, but reading it as a file fails.
  fs::create_directories(small_file().parent_path() / name);
  auto dir = image(1);
  EXPECT_FALSE(dir.ok);
  EXPECT_EQ(dir.text.rfind("Failed to read map image: ", 0), 0u) << dir.text;
  // The name must be free again, because bind() fails on a path that exists.
  fs::remove(small_file().parent_path() / name);

  // A socket exists but cannot be opened, even by root.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = (small_file().parent_path() / name).string();
  // The copy below has no bound of its own. Strictly less leaves room for the closing zero, which
  // addr{} has already put there.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::copy(sock.begin(), sock.end(), addr.sun_path);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto unopenable = image(1);
  ::close(s);
  EXPECT_FALSE(unopenable.ok);
  EXPECT_EQ(unopenable.text.rfind("Failed to open map image: ", 0), 0u) << unopenable.text;
}

}  // namespace
