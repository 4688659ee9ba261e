#include "zarn/search.hpp"

#include <algorithm>

#include "zarn/path.hpp"
#include "zarn/rows.hpp"
#include "zarn/sql.hpp"

namespace brimble::zarn {

std::optional<ZarnRoom> player_room(const MapDb& db, const std::optional<std::string>& player_room_id) {
  if (!player_room_id) return std::nullopt;
  return get_room(db, *player_room_id);
}

std::vector<ZarnRoom> search_rooms(const MapDb& db, const std::string& query,
                                   const std::optional<std::string>& player_room_id) {
  auto player = player_room(db, player_room_id);
  if (!player) {
    Stmt s(db.handle(),
           "SELECT room_id, map_id, xpos, ypos, room_short, room_type FROM rooms WHERE room_short LIKE ?1 ESCAPE '\\' "
           "ORDER BY room_short LIMIT 50");
    s.text(1, like_contains(query));
    return all_rows(s, room_row);
  }
  Stmt s(db.handle(),
         "SELECT room_id, map_id, xpos, ypos, room_short, room_type, CASE WHEN map_id = ?2 AND typeof(xpos) = "
         "'integer' AND typeof(ypos) = 'integer' THEN (xpos - ?3)*(xpos - ?3) + (ypos - ?4)*(ypos - ?4) ELSE "
         "999999999 END as dist FROM rooms WHERE room_short LIKE ?1 ESCAPE '\\' ORDER BY dist ASC, room_short ASC "
         "LIMIT 50");
  s.text(1, like_contains(query)).integer(2, player->map_id).integer(3, player->xpos).integer(4, player->ypos);
  return all_rows(s, room_row);
}

namespace {

std::optional<ZarnItem> item_row(const Stmt& s) {
  ZarnItem it;
  std::string* cols[] = {&it.item_name, &it.description, &it.weight, &it.dollar_value, &it.special_find_note};
  for (int i = 0; i < 5; ++i) {
    auto v = s.col_text(i);
    if (!v) return std::nullopt;
    *cols[i] = std::move(*v);
  }
  return it;
}

}  // namespace

std::vector<ZarnItem> search_items(const MapDb& db, const std::string& query,
                                   const std::optional<std::string>& player_room_id) {
  auto player = player_room(db, player_room_id);
  if (!player) {
    Stmt s(db.handle(),
           "SELECT item_name, COALESCE(description,''), COALESCE(CAST(weight AS TEXT),''), "
           "COALESCE(CAST(dollar_value AS TEXT),''), COALESCE(special_find_note,'') FROM items WHERE item_name LIKE "
           "?1 ESCAPE '\\' ORDER BY item_name LIMIT 50");
    s.text(1, like_contains(query));
    return all_rows(s, item_row);
  }
  Stmt s(db.handle(),
         "SELECT i.item_name, COALESCE(i.description,''), COALESCE(CAST(i.weight AS TEXT),''), "
         "COALESCE(CAST(i.dollar_value AS TEXT),''), COALESCE(i.special_find_note,''), MIN( CASE WHEN r.map_id = ?2 "
         "AND typeof(r.xpos) = 'integer' AND typeof(r.ypos) = 'integer' THEN (r.xpos - ?3)*(r.xpos - ?3) + (r.ypos - "
         "?4)*(r.ypos - ?4) ELSE 999999999 END ) as dist FROM items i LEFT JOIN shop_items si ON si.item_name = "
         "i.item_name LEFT JOIN (npc_items ni INNER JOIN npc_info n ON ni.npc_id = n.npc_id) ON ni.item_name = "
         "i.item_name LEFT JOIN rooms r ON r.room_id = COALESCE(si.room_id, n.room_id) WHERE i.item_name LIKE ?1 "
         "ESCAPE '\\' GROUP BY i.item_name ORDER BY dist ASC, i.item_name ASC LIMIT 50");
  s.text(1, like_contains(query)).integer(2, player->map_id).integer(3, player->xpos).integer(4, player->ypos);
  return all_rows(s, item_row);
}

namespace {

struct Gathered {
  ZarnItemLocation loc;
  std::optional<std::int64_t> x, y;
};

// Columns: room, short, map, item, price, [npc name], x, y.
std::optional<Gathered> location_row(const Stmt& s, bool npc) {
  auto room = s.col_text(0);
  auto room_short = s.col_text(1);
  auto map = s.col_int(2);
  auto item = s.col_text(3);
  auto price = s.col_text(4);
  std::optional<std::string> name = npc ? s.col_text(5) : std::optional<std::string>("");
  if (!room || !room_short || !map || !item || !price || !name) return std::nullopt;
  int xc = npc ? 6 : 5;
  return Gathered{{npc ? "npc" : "shop", std::move(*room), std::move(*room_short), *map, std::move(*item),
                   std::move(*price), std::move(*name)},
                  s.col_int(xc),
                  s.col_int(xc + 1)};
}

}  // namespace

std::vector<ZarnItemLocation> get_item_locations(const MapDb& db, const std::string& item_name,
                                                 const std::optional<std::string>& player_room_id) {
  auto player = player_room(db, player_room_id);
  std::vector<Gathered> all;
  {
    Stmt s(db.handle(),
           "SELECT s.room_id, COALESCE(r.room_short,''), COALESCE(r.map_id,0), s.item_name, "
           "COALESCE(CAST(s.sale_price AS TEXT),''), r.xpos, r.ypos FROM shop_items s LEFT JOIN rooms r ON s.room_id "
           "= r.room_id WHERE s.item_name = ?1");
    s.text(1, item_name);
    while (s.step())
      if (auto g = location_row(s, false)) all.push_back(std::move(*g));
  }
  {
    Stmt s(db.handle(),
           "SELECT n.room_id, COALESCE(r.room_short,''), COALESCE(r.map_id,0), ni.item_name, "
           "COALESCE(CAST(ni.sale_price AS TEXT),''), n.npc_name, r.xpos, r.ypos FROM npc_items ni INNER JOIN npc_info "
           "n ON ni.npc_id = n.npc_id LEFT JOIN rooms r ON n.room_id = r.room_id WHERE ni.item_name = ?1");
    s.text(1, item_name);
    while (s.step())
      if (auto g = location_row(s, true)) all.push_back(std::move(*g));
  }
  auto group = [](const Gathered& g) { return g.loc.source_type == "shop" ? 0 : 1; };
  if (!player) {
    std::stable_sort(all.begin(), all.end(), [&](auto& a, auto& b) { return group(a) < group(b); });
  } else {
    auto dist = [&](const Gathered& g) {
      if (g.loc.map_id != player->map_id || !g.x || !g.y) return WideDistance::of(kFar);
      return WideDistance::between(*g.x, *g.y, player->xpos, player->ypos);
    };
    std::vector<std::pair<int, WideDistance>> keys;
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      keys.emplace_back(group(all[i]), dist(all[i]));
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Gathered> sorted;
    sorted.reserve(all.size());
    for (auto i : order) sorted.push_back(std::move(all[i]));
    all = std::move(sorted);
  }
  std::vector<ZarnItemLocation> out;
  out.reserve(all.size());
  for (auto& g : all) out.push_back(std::move(g.loc));
  return out;
}

}  // namespace brimble::zarn
