/*
 * Holds the SQL that is prepared through Stmt, with numbered parameters for the caller's values.
 * Column order is a contract with the row readers, which fetch by index, so a column moved here
 * must move there too. Prices and weights are cast to text and their NULLs become '', because
 * col_text rejects other storage classes and the row would be lost.
 */
#pragma once
// The fixed statement texts of the map database (the NPC search builds its own from these parts).
namespace brimble::zarn::sql {

// One shared head keeps the column order equal across these room statements. The distance form
// below repeats the list because it adds a column before FROM.
#define BRIMBLE_ROOM_COLS "SELECT room_id, map_id, xpos, ypos, room_short, room_type FROM rooms "
inline constexpr const char* kRoom = BRIMBLE_ROOM_COLS "WHERE room_id = ?1";
// With no ORDER BY, which of several matching rooms comes back is not fixed.
inline constexpr const char* kRoomByPrefix = BRIMBLE_ROOM_COLS "WHERE room_id LIKE ?1 ESCAPE '\\' LIMIT 1";
inline constexpr const char* kAreaRooms = BRIMBLE_ROOM_COLS "WHERE map_id = ?1";
// A rectangle with inclusive bounds, in no set order: rooms at its corners come back along with
// nearer ones.
inline constexpr const char* kNearest = BRIMBLE_ROOM_COLS
    "WHERE map_id = ?1 AND xpos >= ?2 AND xpos <= ?3 AND ypos >= ?4 AND ypos <= ?5";
inline constexpr const char* kRoomsByName =
    BRIMBLE_ROOM_COLS "WHERE room_short LIKE ?1 ESCAPE '\\' ORDER BY room_short LIMIT 50";
#undef BRIMBLE_ROOM_COLS
// The typeof tests keep text and NULL coordinates out of the arithmetic. With the player at (2,2),
// a room at (5,6) on the same map gets 9 + 16 = 25; one on another map gets 999999999, the value
// of kFar.
inline constexpr const char* kRoomsByDistance =
    "SELECT room_id, map_id, xpos, ypos, room_short, room_type, CASE WHEN map_id = ?2 AND typeof(xpos) = 'integer' "
    "AND typeof(ypos) = 'integer' THEN (xpos - ?3)*(xpos - ?3) + (ypos - ?4)*(ypos - ?4) ELSE 999999999 END as dist "
    "FROM rooms WHERE room_short LIKE ?1 ESCAPE '\\' ORDER BY dist ASC, room_short ASC LIMIT 50";

inline constexpr const char* kExits = "SELECT room_id, connect_id, exit, guessed FROM room_exits WHERE room_id = ?1";
// The join picks exits by the map of the room they leave, so connect_id may lead to another map.
inline constexpr const char* kAreaExits =
    "SELECT e.room_id, e.connect_id, e.exit, e.guessed FROM room_exits e INNER JOIN rooms r ON e.room_id = r.room_id "
    "WHERE r.map_id = ?1";
inline constexpr const char* kAllExits = "SELECT room_id, connect_id, exit FROM room_exits";

inline constexpr const char* kRoomNpcs = "SELECT npc_id, map_id, npc_name, room_id FROM npc_info WHERE room_id = ?1";
inline constexpr const char* kRoomShops =
    "SELECT room_id, item_name, COALESCE(CAST(sale_price AS TEXT),'') FROM shop_items WHERE room_id = ?1";
inline constexpr const char* kNpcItems =
    "SELECT npc_id, item_name, COALESCE(CAST(sale_price AS TEXT),''), COALESCE(special_note,'') FROM npc_items WHERE "
    "npc_id = ?1 ORDER BY item_name";

inline constexpr const char* kItemsByName =
    "SELECT item_name, COALESCE(description,''), COALESCE(CAST(weight AS TEXT),''), "
    "COALESCE(CAST(dollar_value AS TEXT),''), COALESCE(special_find_note,'') FROM items WHERE item_name LIKE ?1 "
    "ESCAPE '\\' ORDER BY item_name LIMIT 50";
// The joins give a row per seller, and MIN with GROUP BY reduces them to one row per item at its
// nearest seller. LEFT JOIN keeps items without a seller, ranked at 999999999. COALESCE takes the
// NPC's room only where no shop row gives one.
inline constexpr const char* kItemsByDistance =
    "SELECT i.item_name, COALESCE(i.description,''), COALESCE(CAST(i.weight AS TEXT),''), "
    "COALESCE(CAST(i.dollar_value AS TEXT),''), COALESCE(i.special_find_note,''), MIN( CASE WHEN r.map_id = ?2 AND "
    "typeof(r.xpos) = 'integer' AND typeof(r.ypos) = 'integer' THEN (r.xpos - ?3)*(r.xpos - ?3) + (r.ypos - "
    "?4)*(r.ypos - ?4) ELSE 999999999 END ) as dist FROM items i LEFT JOIN shop_items si ON si.item_name = "
    "i.item_name LEFT JOIN (npc_items ni INNER JOIN npc_info n ON ni.npc_id = n.npc_id) ON ni.item_name = "
    "i.item_name LEFT JOIN rooms r ON r.room_id = COALESCE(si.room_id, n.room_id) WHERE i.item_name LIKE ?1 ESCAPE "
    "'\\' GROUP BY i.item_name ORDER BY dist ASC, i.item_name ASC LIMIT 50";
// An offer whose room has no row still comes back, with '' and 0 for the room and NULL
// coordinates.
inline constexpr const char* kShopOffers =
    "SELECT s.room_id, COALESCE(r.room_short,''), COALESCE(r.map_id,0), s.item_name, "
    "COALESCE(CAST(s.sale_price AS TEXT),''), r.xpos, r.ypos FROM shop_items s LEFT JOIN rooms r ON s.room_id = "
    "r.room_id WHERE s.item_name = ?1";
// npc_name sits at index 5 and pushes the coordinates to 6 and 7. An item whose npc_id is absent
// from npc_info is left out.
inline constexpr const char* kNpcOffers =
    "SELECT n.room_id, COALESCE(r.room_short,''), COALESCE(r.map_id,0), ni.item_name, "
    "COALESCE(CAST(ni.sale_price AS TEXT),''), n.npc_name, r.xpos, r.ypos FROM npc_items ni INNER JOIN npc_info n ON "
    "ni.npc_id = n.npc_id LEFT JOIN rooms r ON n.room_id = r.room_id WHERE ni.item_name = ?1";

}  // namespace brimble::zarn::sql
