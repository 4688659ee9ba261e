/*
 * Writes SQLite files from SQL text, either passed in, read from a file or fixed here, and
 * generates one large grid map in code. The large map gets its tables through the shared SQL
 * helper, then is filled over a second connection with prepared statements inside one transaction.
 * Rows refer to each other by ids recomputed from grid coordinates or running numbers, so nothing
 * is looked up while filling. No randomness is involved, which makes the content the same on each
 * run.
 */
#pragma once
// Map databases for tests and benchmarks, built on the fly (none is committed).
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace brimble::testing {

// Runs one or more statements separated by semicolons, stopping at the first that fails. An
// existing file is opened as it is, so a CREATE TABLE for a table already in it throws.
inline void exec_sql(const std::filesystem::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + db_file.string());
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // Copied first, because the message belongs to SQLite and is freed on the next line; it stays
  // null on success.
  std::string why = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("fixture SQL failed: " + why);
}

// The edge cases of tests/fixtures/zarn/small.sql.
inline void make_small_map(const std::filesystem::path& db_file, const std::filesystem::path& sql_file) {
  std::ifstream f(sql_file, std::ios::binary);
  if (!f) throw std::runtime_error("missing " + sql_file.string());
  exec_sql(db_file, std::string(std::istreambuf_iterator<char>(f), {}));
}

// A real SQLite file without any of the map's tables.
inline void make_non_map(const std::filesystem::path& db_file) {
  exec_sql(db_file, "CREATE TABLE notes(x); INSERT INTO notes VALUES ('not a map');");
}

// 40 hexadecimal digits derived from a number, like the ids of the real map data.
inline std::string hex_id(std::uint64_t n) {
  // Each step can be undone modulo 2^64 (the multipliers are odd), so different inputs never mix
  // to the same value.
  auto mix = [](std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  char buf[48];
  // 16 + 16 + 8 digits make 40. The mask is needed because %08llx sets only a minimum width.
  std::snprintf(buf, sizeof buf, "%016llx%016llx%08llx", static_cast<unsigned long long>(mix(n)),
                static_cast<unsigned long long>(mix(n + 0x100000000ull)),
                static_cast<unsigned long long>(mix(n + 0x200000000ull) & 0xffffffffull));
  return buf;
}

// Rooms are numbered row by row: room(3, 2) is hex_id(503). Rows 0 to 9 lie on map 1, row 10
// starts map 2 and row 199 is on map 20.
struct LargeMap {
  static constexpr int kWidth = 250, kHeight = 200, kRowsPerMap = 10;  // 50,000 rooms on 20 area maps
  static std::string room(int x, int y) { return hex_id(static_cast<std::uint64_t>(y) * kWidth + x); }
  static std::int64_t map_of(int y) { return 1 + y / kRowsPerMap; }
};

// 50,000 rooms in a 250 x 200 grid (20 area maps of 10 rows), about 160,000 exits (every
// east-west step, north-south steps in three of every five columns), 2,000 NPCs, 5,000 items
// and shops, indexed on the id columns.
inline void make_large_map(const std::filesystem::path& db_file) {
  exec_sql(db_file,
           "CREATE TABLE rooms(room_id TEXT, map_id INTEGER, xpos INTEGER, ypos INTEGER, room_short TEXT, "
           "room_type TEXT);"
           "CREATE TABLE room_exits(room_id TEXT, connect_id TEXT, exit TEXT, guessed INTEGER);"
           "CREATE TABLE npc_info(npc_id TEXT, map_id INTEGER, npc_name TEXT, room_id TEXT);"
           "CREATE TABLE npc_items(npc_id TEXT, item_name TEXT, sale_price, special_note TEXT);"
           "CREATE TABLE shop_items(room_id TEXT, item_name TEXT, sale_price);"
           "CREATE TABLE items(item_name TEXT, description TEXT, weight, dollar_value, special_find_note TEXT);");
  sqlite3* db = nullptr;
  sqlite3_open(db_file.c_str(), &db);
  // One transaction for all the rows; otherwise each insert would commit, and wait for the disk,
  // by itself.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  auto prep = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    return st;
  };
  auto text = [](sqlite3_stmt* st, int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, since many callers pass a temporary that is
    // gone before the statement runs.
    sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  auto run = [](sqlite3_stmt* st) {
    sqlite3_step(st);
    // A reset keeps the old bindings, so callers bind every parameter again for each row.
    sqlite3_reset(st);
  };
  static const char* kAdj[] = {"Quiet", "Dusty", "Old", "Grand", "Narrow", "Muddy", "Bright", "Shady", "Windy", "Misty"};
  static const char* kNoun[] = {"Lane", "Hall", "Market", "Bakery", "Mill", "Square", "Garden", "Tavern", "Bridge",
                                "Chapel", "Forge", "Dock", "Road"};
  using M = LargeMap;
  sqlite3_stmt* room = prep("INSERT INTO rooms VALUES (?1, ?2, ?3, ?4, ?5, 'plain')");
  for (int y = 0; y < M::kHeight; ++y)
    for (int x = 0; x < M::kWidth; ++x) {
      int n = y * M::kWidth + x;
      text(room, 1, M::room(x, y));
      sqlite3_bind_int64(room, 2, M::map_of(y));
      sqlite3_bind_int64(room, 3, x * 10);
      // ypos starts again at 0 on each area map: row 23 gets 30 on map 3.
      sqlite3_bind_int64(room, 4, (y % M::kRowsPerMap) * 10);
      // Room 1234 becomes "Narrow Garden 70". The names repeat every 12,610 rooms, so each is
      // shared by three or four.
      text(room, 5, std::string(kAdj[n % 10]) + " " + kNoun[(n / 10) % 13] + " " + std::to_string(n % 97));
      run(room);
    }
  sqlite3_stmt* exit = prep("INSERT INTO room_exits VALUES (?1, ?2, ?3, 0)");
  auto add_exit = [&](int x, int y, int tx, int ty, const char* name) {
    text(exit, 1, M::room(x, y));
    text(exit, 2, M::room(tx, ty));
    text(exit, 3, name);
    run(exit);
  };
  for (int y = 0; y < M::kHeight; ++y)
    for (int x = 0; x < M::kWidth; ++x) {
      if (x + 1 < M::kWidth) add_exit(x, y, x + 1, y, "east");
      if (x > 0) add_exit(x, y, x - 1, y, "west");
      // Columns 2, 3 and 4 of each five. These steps also cross from one area map to the next, as
      // from row 9 to row 10.
      bool vertical = x % 5 >= 2;
      if (vertical && y + 1 < M::kHeight) add_exit(x, y, x, y + 1, "south");
      if (vertical && y > 0) add_exit(x, y, x, y - 1, "north");
    }
  static const char* kTitle[] = {"Mr. ", "Mrs ", "Dr. ", "", "Ms ", ""};
  static const char* kName[] = {"Smith", "Baker", "Miller", "Cooper", "Fletcher", "Mason", "Tanner", "Weaver"};
  sqlite3_stmt* npc = prep("INSERT INTO npc_info VALUES (?1, ?2, ?3, ?4)");
  sqlite3_stmt* npc_item = prep("INSERT INTO npc_items VALUES (?1, ?2, ?3, NULL)");
  sqlite3_stmt* shop = prep("INSERT INTO shop_items VALUES (?1, ?2, ?3)");
  sqlite3_stmt* item = prep("INSERT INTO items VALUES (?1, 'A thing', ?2, ?3, NULL)");
  auto item_name = [](int i) { return std::string(kNoun[i % 13]) + " token " + std::to_string(i); };
  for (int i = 0; i < 2000; ++i) {
    // The pair repeats after 1,000 steps, so NPCs i and i + 1000 share a room.
    int x = (i * 37) % M::kWidth, y = (i * 53) % M::kHeight;
    text(npc, 1, "npc" + hex_id(1000000 + i).substr(0, 12));
    sqlite3_bind_int64(npc, 2, M::map_of(y));
    text(npc, 3, std::string(kTitle[i % 6]) + kName[i % 8] + " " + std::to_string(i));
    text(npc, 4, M::room(x, y));
    run(npc);
    for (int k = 0; k < 2; ++k) {
      text(npc_item, 1, "npc" + hex_id(1000000 + i).substr(0, 12));
      // i * 2 + k runs from 0 to 3999, so each of those items has one carrier and the last 1,000
      // have none.
      text(npc_item, 2, item_name((i * 2 + k) % 5000));
      sqlite3_bind_double(npc_item, 3, 1.5 + k);
      run(npc_item);
    }
  }
  for (int i = 0; i < 5000; ++i) {
    text(item, 1, item_name(i));
    sqlite3_bind_int64(item, 2, i % 7);
    sqlite3_bind_int64(item, 3, i % 100);
    run(item);
    // Only even items are sold: 2,500 rows over 500 rooms, five items in each.
    if (i % 2 == 0) {
      text(shop, 1, M::room((i * 11) % M::kWidth, (i * 7) % M::kHeight));
      text(shop, 2, item_name(i));
      sqlite3_bind_int64(shop, 3, i % 50 + 1);
      run(shop);
    }
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  for (auto* st : {room, exit, npc, npc_item, shop, item}) sqlite3_finalize(st);
  // Building the indexes after the inserts saves updating them row by row. The COMMIT must come
  // before the close, which would roll the open transaction back.
  sqlite3_exec(db,
               "CREATE INDEX rooms_id ON rooms(room_id); CREATE INDEX rooms_map ON rooms(map_id);"
               "CREATE INDEX exits_id ON room_exits(room_id); CREATE INDEX npc_id ON npc_info(npc_id);"
               "CREATE INDEX npc_room ON npc_info(room_id); CREATE INDEX npc_items_id ON npc_items(npc_id);"
               "CREATE INDEX npc_items_name ON npc_items(item_name); CREATE INDEX shop_room ON shop_items(room_id);"
               "CREATE INDEX shop_name ON shop_items(item_name); CREATE INDEX items_name ON items(item_name);"
               "COMMIT",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace brimble::testing
