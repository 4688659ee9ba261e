/*
 * Looks up rooms and items by part of their name, and the places that offer one exact item. The
 * player's room, when it resolves, decides the ranking: the two text searches then let SQL sort by
 * distance, while the location look-up sorts in memory with WideDistance. Rows pass through a
 * reader that gives nullopt for an unreadable column, and such rows are dropped. No error is
 * reported: a statement that fails to prepare or bind just yields no rows.
 */
#include "zarn/search.hpp"

#include <algorithm>

#include "zarn/path.hpp"
#include "zarn/rows.hpp"
#include "zarn/sql.hpp"
#include "zarn/statements.hpp"

namespace brimble::zarn {

std::optional<ZarnRoom> player_room(const MapDb& db, const std::optional<std::string>& player_room_id) {
  if (!player_room_id) return std::nullopt;
  return get_room(db, *player_room_id);
}

namespace {

std::optional<ZarnItem> item_row(const Stmt& s) {
  ZarnItem it;
  // Same order as the first five columns of both item statements; the sixth column of the distance
  // form, dist, is not read.
  std::string* cols[] = {&it.item_name, &it.description, &it.weight, &it.dollar_value, &it.special_find_note};
  for (int i = 0; i < 5; ++i) {
    auto v = s.col_text(i);
    if (!v) return std::nullopt;
    *cols[i] = std::move(*v);
  }
  return it;
}

// A text search in its distance form when the player's room is known, else alphabetically.
template <class Row>
auto text_search(const MapDb& db, const std::string& query, const std::optional<std::string>& player_room_id,
                 const char* by_name, const char* by_distance, Row row) {
  auto player = player_room(db, player_room_id);
  Stmt s(db.handle(), player ? by_distance : by_name);
  s.text(1, like_contains(query));
  // Only the distance form has ?2 to ?4. Binding them on the by-name form would fail, drop the
  // statement and leave the result empty.
  if (player) s.integer(2, player->map_id).integer(3, player->xpos).integer(4, player->ypos);
  return all_rows(s, row);
}

}  // namespace

std::vector<ZarnRoom> search_rooms(const MapDb& db, const std::string& query,
                                   const std::optional<std::string>& player_room_id) {
  return text_search(db, query, player_room_id, sql::kRoomsByName, sql::kRoomsByDistance, room_row);
}

std::vector<ZarnItem> search_items(const MapDb& db, const std::string& query,
                                   const std::optional<std::string>& player_room_id) {
  return text_search(db, query, player_room_id, sql::kItemsByName, sql::kItemsByDistance, item_row);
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
  // A shop offer has no name column, so "" passes the check below; a null NPC name drops the row.
  std::optional<std::string> name = npc ? s.col_text(5) : std::optional<std::string>("");
  if (!room || !room_short || !map || !item || !price || !name) return std::nullopt;
  int xc = npc ? 6 : 5;
  // x and y may be empty without losing the row; it then ranks as far away.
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
    Stmt s(db.handle(), sql::kShopOffers);
    s.text(1, item_name);
    while (s.step())
      if (auto g = location_row(s, false)) all.push_back(std::move(*g));
  }
  {
    Stmt s(db.handle(), sql::kNpcOffers);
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
    // The group leads the key, so shops precede NPCs at any distance. With the player at (0,0), a
    // shop at (3,4) gets (0, 25) and an NPC at (1,0) gets (1, 1): the shop comes first.
    std::vector<std::pair<int, WideDistance>> keys;
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      keys.emplace_back(group(all[i]), dist(all[i]));
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Gathered> sorted;
    sorted.reserve(all.size());
    // Every key was computed before this, because moving empties the entries; each index occurs
    // once, so nothing is moved twice.
    for (auto i : order) sorted.push_back(std::move(all[i]));
    all = std::move(sorted);
  }
  std::vector<ZarnItemLocation> out;
  out.reserve(all.size());
  for (auto& g : all) out.push_back(std::move(g.loc));
  return out;
}

}  // namespace brimble::zarn
