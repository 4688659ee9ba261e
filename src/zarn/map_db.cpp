/*
 * Opens the map file read-only and turns its rows into records. Each look-up prepares a fixed
 * statement, binds its parameters from 1 and hands a row reader to first_row or all_rows. The
 * readers take cells through strict column getters, so a cell of the wrong type yields no record
 * instead of a converted value. The connection has no mutex of its own, so callers must keep two
 * threads from using it at once.
 */
#include "zarn/map_db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include "base/unicode.hpp"
#include "zarn/rows.hpp"
#include "zarn/sql.hpp"
#include "zarn/statements.hpp"

namespace brimble {

// The v2 form accepts a connection that still has unfinalized statements and frees it once the
// last of them is gone.
void MapDb::close(sqlite3* db) { sqlite3_close_v2(db); }

Result<void> check_map_file(const std::string& path) {
  // SQLite opens the file, and a journal beside it at the first read, with blocking opens: a
  // FIFO in either place would hold the caller until something writes to it.
  for (const std::string& file : {path, path + "-journal"}) {
    struct stat st;
    // A failing stat counts as a pass, since having no journal is the normal case.
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return fail(file == path ? "not a regular file" : "the journal beside it is not a regular file");
  }
  return {};
}

Result<MapDb> open_db(const std::string& path) {
  // c_str() would end at the NUL, so SQLite would open a different, shorter path than the one
  // given.
  if (path.find('\0') != std::string::npos) return fail("Failed to open Zarn DB: path contains a NUL character");
  if (auto r = check_map_file(path); !r) return fail("Failed to open Zarn DB: " + r.error());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still hands back a handle, which must be closed. The message is copied
    // first because its memory belongs to that handle; a null handle gets the generic text for the
    // code, and closing null does nothing.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail("Failed to open Zarn DB: " + msg);
  }
  // Views and triggers of a chosen file may only use innocuous functions.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Defensive mode turns off the SQL features that can deliberately corrupt a database file.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return MapDb(db);
}

namespace zarn {

std::optional<std::string> Stmt::col_text(int i) const {
  // The type is tested before the value is fetched, because sqlite3_column_text would convert a
  // number to text in place.
  if (sqlite3_column_type(st_, i) != SQLITE_TEXT) return std::nullopt;
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  // The byte count is asked for after the text, so it measures the UTF-8 form; using it also keeps
  // NULs inside the value.
  std::string_view v(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
  if (!unicode::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::int64_t> Stmt::col_int(int i) const {
  // Nothing is converted: a cell holding 3.0 or '3' gives no value, just like NULL.
  if (sqlite3_column_type(st_, i) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(st_, i);
}

// Puts a backslash before each LIKE wildcard and each backslash, so 50%_a becomes 50\%\_a. The
// statement must name the backslash in its ESCAPE clause for this to work.
std::string like_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out;
}

// Reads columns by position, so a statement used with it must select id, map, x, y, short text and
// type in that order.
std::optional<ZarnRoom> room_row(const Stmt& s) {
  auto id = s.col_text(0);
  auto map = s.col_int(1);
  auto x = s.col_int(2);
  auto y = s.col_int(3);
  auto sh = s.col_text(4);
  auto ty = s.col_text(5);
  if (!id || !map || !x || !y || !sh || !ty) return std::nullopt;
  return ZarnRoom{std::move(*id), *map, *x, *y, std::move(*sh), std::move(*ty)};
}

std::optional<ZarnNpc> npc_row(const Stmt& s) {
  auto id = s.col_text(0);
  auto map = s.col_int(1);
  auto name = s.col_text(2);
  auto room = s.col_text(3);
  if (!id || !map || !name || !room) return std::nullopt;
  return ZarnNpc{std::move(*id), *map, std::move(*name), std::move(*room)};
}

namespace {

std::optional<ZarnExit> exit_row(const Stmt& s) {
  auto from = s.col_text(0);
  auto to = s.col_text(1);
  auto name = s.col_text(2);
  auto guessed = s.col_int(3);
  if (!from || !to || !name || !guessed) return std::nullopt;
  return ZarnExit{std::move(*from), std::move(*to), std::move(*name), *guessed};
}

}  // namespace

std::optional<ZarnRoom> get_room(const MapDb& db, const std::string& room_id) {
  Stmt s(db.handle(), sql::kRoom);
  s.text(1, room_id);
  return first_row(s, room_row);
}

std::optional<ZarnRoom> get_room_by_prefix(const MapDb& db, const std::string& prefix) {
  Stmt s(db.handle(), sql::kRoomByPrefix);
  // Only the added % acts as a wildcard: the prefix ab_ becomes ab\_%. An empty prefix becomes a
  // bare %, which matches any text.
  s.text(1, like_escape(prefix) + "%");
  return first_row(s, room_row);
}

std::vector<ZarnExit> get_exits(const MapDb& db, const std::string& room_id) {
  Stmt s(db.handle(), sql::kExits);
  s.text(1, room_id);
  return all_rows(s, exit_row);
}

std::vector<ZarnRoom> get_area_rooms(const MapDb& db, std::int64_t map_id) {
  Stmt s(db.handle(), sql::kAreaRooms);
  s.integer(1, map_id);
  return all_rows(s, room_row);
}

std::vector<ZarnExit> get_area_exits(const MapDb& db, std::int64_t map_id) {
  Stmt s(db.handle(), sql::kAreaExits);
  s.integer(1, map_id);
  return all_rows(s, exit_row);
}

std::vector<ZarnNpc> get_room_npcs(const MapDb& db, const std::string& room_id) {
  Stmt s(db.handle(), sql::kRoomNpcs);
  s.text(1, room_id);
  return all_rows(s, npc_row);
}

std::vector<ZarnShopItem> get_room_shops(const MapDb& db, const std::string& room_id) {
  Stmt s(db.handle(), sql::kRoomShops);
  s.text(1, room_id);
  return all_rows(s, [](const Stmt& r) -> std::optional<ZarnShopItem> {
    auto room = r.col_text(0);
    auto item = r.col_text(1);
    auto price = r.col_text(2);
    // The price is read as text, so a row whose price is stored as a number yields no item.
    if (!room || !item || !price) return std::nullopt;
    return ZarnShopItem{std::move(*room), std::move(*item), std::move(*price)};
  });
}

std::optional<RoomDetail> get_room_detail(const MapDb& db, const std::string& room_id) {
  auto room = get_room(db, room_id);
  // An unknown room ends the look-up before the three list queries; a known room with no exits,
  // NPCs or shops still gives a detail with empty lists.
  if (!room) return std::nullopt;
  RoomDetail d{std::move(*room), {}, {}, {}};
  d.exits = get_exits(db, room_id);
  d.npcs = get_room_npcs(db, room_id);
  d.shops = get_room_shops(db, room_id);
  return d;
}

std::vector<ZarnNpcItem> get_npc_items(const MapDb& db, const std::string& npc_id) {
  Stmt s(db.handle(), sql::kNpcItems);
  s.text(1, npc_id);
  return all_rows(s, [](const Stmt& r) -> std::optional<ZarnNpcItem> {
    auto npc = r.col_text(0);
    auto item = r.col_text(1);
    auto price = r.col_text(2);
    auto note = r.col_text(3);
    if (!npc || !item || !price || !note) return std::nullopt;
    return ZarnNpcItem{std::move(*npc), std::move(*item), std::move(*price), std::move(*note)};
  });
}

}  // namespace zarn
}  // namespace brimble
