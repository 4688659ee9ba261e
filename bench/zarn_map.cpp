// The map commands on a 50,000-room database (a 250 x 200 grid, about 160,000 exits), each
// timed beside its floor: the same SQLite statement prepared, bound and stepped alone, in
// the same iterations. Counters: median_ms, floor_ms, ratio (thread CPU time, except for the
// commands sent through the dispatcher, which are timed on the wall clock).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>

#include "../tests/lib/fake_shell.hpp"
#include "beside_floor.hpp"
#include "../tests/support/zarn_fixture.hpp"
#include "lib/app.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "zarn/npc_search.hpp"
#include "zarn/path.hpp"
#include "zarn/search.hpp"
#include "zarn/sql.hpp"
#include "zarn/statements.hpp"
#include "short_form.hpp"

namespace {

using namespace brimble;
using brimble::testing::LargeMap;
namespace fs = std::filesystem;
using bench::beside_floor;
using bench::WallClock;

struct Large {
  fs::path file;
  std::optional<MapDb> db;
  Large() {
    // The process id in the name keeps two runs at the same time from sharing a file; a leftover
    // of that name is removed before the map is made.
    file = fs::temp_directory_path() / ("brimble-bench-map-" + std::to_string(::getpid()) + ".db");
    fs::remove(file);
    brimble::testing::make_large_map(file);
    db = std::move(open_db(file.string()).value());
  }
  ~Large() {
    // The connection is closed before its file is deleted. Holding db in an optional allows this,
    // as members are otherwise destroyed only after the destructor's body.
    db.reset();
    fs::remove(file);
  }
};

Large& large() {
  static Large l;
  return l;
}

using Binder = std::function<void(sqlite3_stmt*)>;

// The floor: prepare, bind, step every row; no column is read.
void bare(const char* sql, const Binder& bind) {
  // Prepared afresh on each call, so the floor includes SQLite's parsing and planning. An empty
  // Binder skips binding, for a statement without parameters.
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(large().db->handle(), sql, -1, &st, nullptr);
  if (bind) bind(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
}

void text(sqlite3_stmt* st, int i, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries such as the
  // result of like_contains(), which are gone before the statement is stepped.
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

const std::string kCornerA = LargeMap::room(0, 0), kCornerB = LargeMap::room(LargeMap::kWidth - 1, LargeMap::kHeight - 1);
const std::string kPlayer = LargeMap::room(125, 105);  // map 11, (1250, 50)

void BM_FindPathOppositeCorners(benchmark::State& state) {
  std::size_t steps = 0;
  beside_floor(
      state, [&] { steps = zarn::find_path(*large().db, kCornerA, kCornerB).value().size(); },
      [] { bare(zarn::sql::kAllExits, nullptr); });
  state.counters["steps"] = static_cast<double>(steps);
}

// Through the dispatcher and the map connection's lock, as the page calls them.
struct Commands {
  // Declared before app, which is constructed with it and is destroyed first.
  brimble::testing::FakeShell shell;
  App app{shell, 2};
  Commands() {
    app.state = std::make_shared<AppStateHolder>();
    // A second connection to the same file. Calling large() here completes that static before the
    // Commands one, so at exit this connection goes first and the file is deleted last.
    app.state->map_db.replace(std::move(open_db(large().file.string()).value()));
  }
  std::string call(std::string_view name, const std::string& args) {
    // get() blocks until the callback has set the promise, so the reply may come at once or from
    // another thread, and p outlives the wait for it.
    std::promise<std::string> p;
    Dispatcher d(app);
    d.dispatch(name, args, [&p](bool, std::string t) { p.set_value(std::move(t)); });
    return p.get_future().get();
  }
};

void lookup_command(benchmark::State& state, const char* name) {
  static Commands cmds;
  std::string args = R"({"roomId":")" + kPlayer + "\"}";
  // Wall clock, because the calling thread's CPU time would miss work done on other threads and
  // the wait for it.
  beside_floor<WallClock>(
      state, [&] { benchmark::DoNotOptimize(cmds.call(name, args)); },
      [] { bare(zarn::sql::kRoom, [](sqlite3_stmt* st) { text(st, 1, kPlayer); }); });
}
void BM_LookupRoomCommand(benchmark::State& state) { lookup_command(state, "zarn_lookup_room"); }
void BM_RoomInfoCommand(benchmark::State& state) { lookup_command(state, "zarn_get_room_info"); }

void BM_PrefixLookup(benchmark::State& state) {
  std::string prefix = kPlayer.substr(0, 8);
  // In the floor the percent sign is added after escaping, so it stays a wildcard while one inside
  // the prefix is matched literally.
  beside_floor(
      state, [&] { benchmark::DoNotOptimize(zarn::get_room_by_prefix(*large().db, prefix)); },
      [&] { bare(zarn::sql::kRoomByPrefix, [&](sqlite3_stmt* st) { text(st, 1, zarn::like_escape(prefix) + "%"); }); });
}

// The player's room as the searches bind it.
void bind_player(sqlite3_stmt* st, int first) {
  // kPlayer's map and coordinates written out, because bare() reads no column and cannot pass on
  // what the room lookup found. They must change with kPlayer. They fill three parameters in a
  // row, starting at first.
  sqlite3_bind_int64(st, first, LargeMap::map_of(105));
  sqlite3_bind_int64(st, first + 1, 1250);
  sqlite3_bind_int64(st, first + 2, 50);
}

// A room or item search from the player's room beside its two statements.
template <class Search>
void text_search(benchmark::State& state, Search search, const char* query, const char* sql) {
  beside_floor(
      state, [&] { benchmark::DoNotOptimize(search(*large().db, query, kPlayer)); },
      [&] {
        bare(zarn::sql::kRoom, [](sqlite3_stmt* st) { text(st, 1, kPlayer); });
        bare(sql, [&](sqlite3_stmt* st) {
          text(st, 1, zarn::like_contains(query));
          bind_player(st, 2);
        });
      });
}
void BM_SearchRooms(benchmark::State& state) { text_search(state, zarn::search_rooms, "Mill", zarn::sql::kRoomsByDistance); }
void BM_SearchItems(benchmark::State& state) {
  text_search(state, zarn::search_items, "token 12", zarn::sql::kItemsByDistance);
}

void BM_SearchNpcsThreeVariants(benchmark::State& state) {
  const std::string location = "Dusty Market";
  auto variants = zarn::build_location_variants(location);
  // Built before the timing, so the floor pays for SQLite alone. The count given here must equal
  // the number of variants bound below.
  auto sql = zarn::npc_search_sql(variants.size(), true);
  auto [dot_free, dotted] = zarn::npc_name_patterns("Mr Smith");
  beside_floor(
      state, [&] { benchmark::DoNotOptimize(zarn::search_npcs(*large().db, "Mr Smith", kPlayer, location)); },
      [&] {
        bare(zarn::sql::kRoom, [](sqlite3_stmt* st) { text(st, 1, kPlayer); });
        bare(sql.c_str(), [&](sqlite3_stmt* st) {
          text(st, 1, dot_free);
          text(st, 2, dotted);
          bind_player(st, 3);
          // Parameters 1 and 2 are the name patterns and 3 to 5 the player's place, so three
          // variants take 6, 7 and 8.
          for (std::size_t i = 0; i < variants.size(); ++i) text(st, 6 + static_cast<int>(i), zarn::like_contains(variants[i]));
        });
      });
  state.counters["variants"] = static_cast<double>(variants.size());
}

void BM_NearestRoom(benchmark::State& state) {
  beside_floor(
      state, [&] { benchmark::DoNotOptimize(zarn::find_nearest_room(*large().db, 11, 1253, 48, 30)); },
      [&] {
        bare(zarn::sql::kNearest, [](sqlite3_stmt* st) {
          // Map 11, then the box around the point given above, worked out by hand: 1253 - 30 and
          // 1253 + 30, 48 - 30 and 48 + 30. Other arguments there need other bounds here.
          std::int64_t v[] = {11, 1223, 1283, 18, 78};
          for (int i = 0; i < 5; ++i) sqlite3_bind_int64(st, i + 1, v[i]);
        });
      });
}

// Fixed iteration counts give each benchmark a known number of samples; the short form cuts them
// to a single iteration.
BENCHMARK(BM_FindPathOppositeCorners)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(30));
BENCHMARK(BM_LookupRoomCommand)->Unit(benchmark::kMicrosecond)->Iterations(bench::iterations(2000));
BENCHMARK(BM_RoomInfoCommand)->Unit(benchmark::kMicrosecond)->Iterations(bench::iterations(2000));
BENCHMARK(BM_PrefixLookup)->Unit(benchmark::kMicrosecond)->Iterations(bench::iterations(200));
BENCHMARK(BM_SearchRooms)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(30));
BENCHMARK(BM_SearchItems)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(30));
BENCHMARK(BM_SearchNpcsThreeVariants)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(30));
BENCHMARK(BM_NearestRoom)->Unit(benchmark::kMicrosecond)->Iterations(bench::iterations(500));

}  // namespace

BENCHMARK_MAIN();
