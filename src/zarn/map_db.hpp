#pragma once
// The read-only map database: the connection, its records and the single look-ups.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.hpp"
#include "base/result.hpp"

struct sqlite3;

namespace brimble {

class MapDb {
 public:
  explicit MapDb(sqlite3* db) : db_(db, &close) {}
  sqlite3* handle() const { return db_.get(); }

 private:
  static void close(sqlite3* db);
  std::unique_ptr<sqlite3, void (*)(sqlite3*)> db_;
};

// Fails with "not a regular file" when the path, or the "-journal" file that SQLite reads
// beside it, names a FIFO, a device or a folder (links followed). Found with stat alone, so
// it never blocks; a missing file passes (the open then says why).
Result<void> check_map_file(const std::string& path);

// Opens read-only, no-mutex, after check_map_file; "Failed to open Zarn DB: " and the check's
// or the library's text on failure.
// The file is outside input, so its schema may not run functions with side effects.
Result<MapDb> open_db(const std::string& path);

struct ZarnRoom {
  std::string room_id;
  std::int64_t map_id = 0;
  std::int64_t xpos = 0;
  std::int64_t ypos = 0;
  std::string room_short;
  std::string room_type;
};

struct ZarnExit {
  std::string room_id;
  std::string connect_id;
  std::string exit;
  std::int64_t guessed = 0;
};

struct ZarnNpc {
  std::string npc_id;
  std::int64_t map_id = 0;
  std::string npc_name;
  std::string room_id;
};

struct ZarnShopItem {
  std::string room_id;
  std::string item_name;
  std::string sale_price;
};

struct ZarnNpcItem {
  std::string npc_id;
  std::string item_name;
  std::string sale_price;
  std::string special_note;
};

struct RoomDetail {
  ZarnRoom room;
  std::vector<ZarnExit> exits;
  std::vector<ZarnNpc> npcs;
  std::vector<ZarnShopItem> shops;
};

namespace zarn {

std::optional<ZarnRoom> get_room(const MapDb& db, const std::string& room_id);
// LIKE prefix match; "%" and "_" in the prefix match themselves.
std::optional<ZarnRoom> get_room_by_prefix(const MapDb& db, const std::string& prefix);
std::vector<ZarnExit> get_exits(const MapDb& db, const std::string& room_id);
std::vector<ZarnRoom> get_area_rooms(const MapDb& db, std::int64_t map_id);
std::vector<ZarnExit> get_area_exits(const MapDb& db, std::int64_t map_id);
std::vector<ZarnNpc> get_room_npcs(const MapDb& db, const std::string& room_id);
std::vector<ZarnShopItem> get_room_shops(const MapDb& db, const std::string& room_id);
std::optional<RoomDetail> get_room_detail(const MapDb& db, const std::string& room_id);
std::vector<ZarnNpcItem> get_npc_items(const MapDb& db, const std::string& npc_id);

}  // namespace zarn
}  // namespace brimble

namespace brimble::json {

template <>
struct RecordDef<ZarnRoom> {
  static constexpr std::string_view name = "ZarnRoom";
  static constexpr auto fields =
      std::make_tuple(req("room_id", &ZarnRoom::room_id), req("map_id", &ZarnRoom::map_id),
                      req("xpos", &ZarnRoom::xpos), req("ypos", &ZarnRoom::ypos),
                      req("room_short", &ZarnRoom::room_short), req("room_type", &ZarnRoom::room_type));
};
template <>
struct RecordDef<ZarnExit> {
  static constexpr std::string_view name = "ZarnExit";
  static constexpr auto fields = std::make_tuple(req("room_id", &ZarnExit::room_id),
                                                 req("connect_id", &ZarnExit::connect_id),
                                                 req("exit", &ZarnExit::exit), req("guessed", &ZarnExit::guessed));
};
template <>
struct RecordDef<ZarnNpc> {
  static constexpr std::string_view name = "ZarnNpc";
  static constexpr auto fields = std::make_tuple(req("npc_id", &ZarnNpc::npc_id), req("map_id", &ZarnNpc::map_id),
                                                 req("npc_name", &ZarnNpc::npc_name),
                                                 req("room_id", &ZarnNpc::room_id));
};
template <>
struct RecordDef<ZarnShopItem> {
  static constexpr std::string_view name = "ZarnShopItem";
  static constexpr auto fields =
      std::make_tuple(req("room_id", &ZarnShopItem::room_id), req("item_name", &ZarnShopItem::item_name),
                      req("sale_price", &ZarnShopItem::sale_price));
};
template <>
struct RecordDef<ZarnNpcItem> {
  static constexpr std::string_view name = "ZarnNpcItem";
  static constexpr auto fields =
      std::make_tuple(req("npc_id", &ZarnNpcItem::npc_id), req("item_name", &ZarnNpcItem::item_name),
                      req("sale_price", &ZarnNpcItem::sale_price), req("special_note", &ZarnNpcItem::special_note));
};
template <>
struct RecordDef<RoomDetail> {
  static constexpr std::string_view name = "RoomDetail";
  static constexpr auto fields =
      std::make_tuple(req("room", &RoomDetail::room), req("exits", &RoomDetail::exits),
                      req("npcs", &RoomDetail::npcs), req("shops", &RoomDetail::shops));
};

}  // namespace brimble::json
