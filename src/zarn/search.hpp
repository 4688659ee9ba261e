/*
 * Declares the searches over rooms, items and item offers, the records they return and the JSON
 * field lists of those records. A search takes an optional room id; when it names no readable
 * room, the text searches fall back to name order and the offers to shops before NPCs. Weights and
 * prices are text because the SQL casts them, with an empty string for NULL.
 */
#pragma once
// Room, item and item-location searches, ranked by distance from the player's room.
#include <optional>
#include <string>
#include <vector>

#include "zarn/map_db.hpp"

namespace brimble {

struct ZarnItem {
  std::string item_name;
  std::string description;
  std::string weight;
  std::string dollar_value;
  std::string special_find_note;
};

struct ZarnItemLocation {
  // "shop" or "npc"; get_item_locations sorts on this text, so the spelling matters.
  std::string source_type;
  std::string room_id;
  std::string room_short;
  // Also 0 when the offer's room has no row in rooms.
  std::int64_t map_id = 0;
  std::string item_name;
  std::string sale_price;
  // Empty for a shop offer.
  std::string npc_name;
};

namespace zarn {

// The query matches anywhere in room_short, and at most 50 rooms come back.
std::vector<ZarnRoom> search_rooms(const MapDb& db, const std::string& query,
                                   const std::optional<std::string>& player_room_id);
std::vector<ZarnItem> search_items(const MapDb& db, const std::string& query,
                                   const std::optional<std::string>& player_room_id);
// Here item_name must equal the stored name, and the number of results has no limit.
std::vector<ZarnItemLocation> get_item_locations(const MapDb& db, const std::string& item_name,
                                                 const std::optional<std::string>& player_room_id);

// The player's room when the id names a readable one.
std::optional<ZarnRoom> player_room(const MapDb& db, const std::optional<std::string>& player_room_id);

}  // namespace zarn
}  // namespace brimble

namespace brimble::json {

template <>
struct RecordDef<ZarnItem> {
  static constexpr std::string_view name = "ZarnItem";
  static constexpr auto fields = std::make_tuple(
      req("item_name", &ZarnItem::item_name), req("description", &ZarnItem::description),
      req("weight", &ZarnItem::weight), req("dollar_value", &ZarnItem::dollar_value),
      req("special_find_note", &ZarnItem::special_find_note));
};
template <>
struct RecordDef<ZarnItemLocation> {
  static constexpr std::string_view name = "ZarnItemLocation";
  static constexpr auto fields = std::make_tuple(
      req("source_type", &ZarnItemLocation::source_type), req("room_id", &ZarnItemLocation::room_id),
      req("room_short", &ZarnItemLocation::room_short), req("map_id", &ZarnItemLocation::map_id),
      req("item_name", &ZarnItemLocation::item_name), req("sale_price", &ZarnItemLocation::sale_price),
      req("npc_name", &ZarnItemLocation::npc_name));
};

}  // namespace brimble::json
