#include "zarn/npc_search.hpp"
#include "zarn/search.hpp"
#include "zarn_test.hpp"

using namespace brimble;
using namespace brimble::testing;
using namespace brimble::zarn;

namespace {

using V = std::vector<std::string>;
const std::string kSquare = "ab12cd0001", kNorth = "ab12cd0002";

template <class T, class F>
V names(const std::vector<T>& list, F field) {
  V out;
  for (auto& x : list) out.push_back(x.*field);
  return out;
}

TEST(ZarnSearch, Rooms) {
  auto& db = small_map();
  struct Case {
    std::string query;
    std::optional<std::string> player;
    V shorts;
  } cases[] = {
      {"50%", std::nullopt, {"50% Discount Store"}},  // "%" and "_" match themselves
      {"a_b", std::nullopt, {"a_b Corner"}},
      {"town SQUARE", std::nullopt, {"Town Square"}},
      {"Square", std::nullopt, {"Harbour Square", "Town Square"}},
      {"Square", "no such room", {"Harbour Square", "Town Square"}},  // alphabetical, as without a player
      {"Square", kSquare, {"Town Square", "Harbour Square"}},        // another map ranks last
      {"Case Room", kSquare, {"Lower Case Room", "Upper Case Room"}},  // 145 before 162
      {"Cellar", kSquare, {}},  // found but unreadable
      {"nothing like it", kSquare, {}},
  };
  for (auto& c : cases)
    EXPECT_EQ(names(search_rooms(db, c.query, c.player), &ZarnRoom::room_short), c.shorts) << c.query;

  auto all = search_rooms(db, "", std::nullopt);
  ASSERT_EQ(all.size(), 49u);  // 50 rows, one of them not UTF-8
  EXPECT_EQ(all[2].room_short, "Bakery on Main Street");
  EXPECT_EQ(all[0].room_short, "50 Percent Store");
  // A room without coordinates ranks as far away, so it does not take one of the 50 rows
  // from the rooms near the player (three of them are unreadable anyway).
  EXPECT_EQ(search_rooms(db, "", kSquare).size(), 47u);
}

TEST(ZarnSearch, Items) {
  auto& db = small_map();
  EXPECT_EQ(names(search_items(db, "", std::nullopt), &ZarnItem::item_name),
            (V{"50 off voucher", "50% off voucher", "Zebra cake", "a_b token", "apple", "axb token", "bread", "candle",
               "lantern", "rope", "torch"}));
  // Sold in the player's room first; a shop without coordinates counts as far away.
  EXPECT_EQ(names(search_items(db, "", kSquare), &ZarnItem::item_name),
            (V{"torch", "Zebra cake", "apple", "bread", "candle", "50 off voucher", "50% off voucher", "a_b token",
               "axb token", "lantern", "rope"}));
  EXPECT_EQ(names(search_items(db, "50%", kSquare), &ZarnItem::item_name), V{"50% off voucher"});
  EXPECT_EQ(names(search_items(db, "A_B", std::nullopt), &ZarnItem::item_name), V{"a_b token"});
  EXPECT_EQ(js(search_items(db, "lantern", std::nullopt)),
            R"([{"item_name":"lantern","description":"","weight":"2.5","dollar_value":"10","special_find_note":"Cellars"}])");
}

TEST(ZarnSearch, ItemLocations) {
  auto& db = small_map();
  auto where = [&](const std::string& item, std::optional<std::string> player) {
    V out;
    for (auto& l : get_item_locations(db, item, player)) out.push_back(l.source_type + ":" + l.room_id);
    return out;
  };
  EXPECT_EQ(where("torch", std::nullopt), (V{"shop:ab12cd0010", "shop:ab12cd0001"}));  // row order
  EXPECT_EQ(where("torch", kSquare), (V{"shop:ab12cd0001", "shop:ab12cd0010"}));       // nearest first
  // Shops come before NPCs, however near the NPC stands.
  EXPECT_EQ(where("candle", kSquare), (V{"shop:ab12cd0003", "npc:ab12cd0001"}));
  EXPECT_EQ(where("Torch", kSquare), V{});  // compared exactly
  EXPECT_EQ(where("nothing", kSquare), V{});
  EXPECT_EQ(js(get_item_locations(db, "lantern", kSquare)),
            R"([{"source_type":"shop","room_id":"ab12cd0004","room_short":"Dark Cellar","map_id":1,"item_name":"lantern","sale_price":"3","npc_name":""},)"
            R"({"source_type":"npc","room_id":"ghost01","room_short":"","map_id":0,"item_name":"lantern","sale_price":"5","npc_name":"Ghost Trader"}])");
  EXPECT_EQ(js(get_item_locations(db, "rope", std::nullopt)),
            R"([{"source_type":"shop","room_id":"ghost02","room_short":"","map_id":0,"item_name":"rope","sale_price":"1","npc_name":""}])");
}

TEST(ZarnNpcSearch, LocationVariants) {
  struct Case {
    std::optional<std::string> location;
    V variants;
  } cases[] = {
      {"Bakery on Main Street, Town",
       {"Bakery on Main Street, Town", "Bakery", "Main Street, Town", "Bakery on Main Street", "Main", "Town"}},
      {"Near the Mill by the River", {"Near the Mill by the River", "Near the Mill", "the River", "Near", "Mill", "River"}},
      {"Shop ON Main", {"Shop ON Main", "Shop", "Main"}},
      // Byte positions of the text itself: lower-casing "\u0130" would move them.
      {"\u0130\u0130\u0130 Shop on Quay", {"\u0130\u0130\u0130 Shop on Quay", "\u0130\u0130\u0130 Shop", "Quay", "\u0130\u0130\u0130", "Shop"}},
      {"Forge, on Anvil Row", {"Forge, on Anvil Row", "Forge", "Anvil Row", "Anvil"}},
      {"  The Old Mill, Riverside\t", {"The Old Mill, Riverside", "The Old Mill", "Old", "Mill", "Riverside"}},
      {" \u00a0 \t", {}},
      {std::nullopt, {}},
  };
  for (auto& c : cases) EXPECT_EQ(build_location_variants(c.location), c.variants) << c.location.value_or("(none)");
  EXPECT_EQ(location_condition(0, 3), "0");
  EXPECT_EQ(location_condition(2, 6),
            "(r.room_short LIKE ?6 ESCAPE '\\' OR r2.room_short LIKE ?6 ESCAPE '\\' OR r.room_short LIKE ?7 ESCAPE "
            "'\\' OR r2.room_short LIKE ?7 ESCAPE '\\')");
}

TEST(ZarnNpcSearch, NamesAndRanking) {
  auto& db = small_map();
  auto ids = [&](const std::string& q, std::optional<std::string> player, std::optional<std::string> loc) {
    return names(search_npcs(db, q, player, loc), &ZarnNpc::npc_id);
  };
  struct Case {
    std::string query;
    std::optional<std::string> player, location;
    V ids;
  } cases[] = {
      {"Mr Smith", {}, {}, {"npc01"}},  // stored with the dot
      {"Mr. Smith", {}, {}, {"npc01"}},
      {"Mr Jones", {}, {}, {"npc02"}},  // stored without it
      {"Mr. Jones", {}, {}, {"npc02"}},
      {"guard", {}, {}, {"npc05", "npc06"}},  // same name, two rooms: two results
      {"%", {}, {}, {}},                     // a literal percent sign
      {"Miller", {}, {}, {"npc08", "npc04"}},  // by name
      {"Miller", kNorth, {}, {"npc08", "npc04"}},  // by distance: 100 before far
      // The far NPC's neighbouring room matches the location: it ranks first.
      {"Miller", kNorth, "Mill", {"npc04", "npc08"}},
      {"Miller", {}, "by the old Mill", {"npc04", "npc08"}},
      {"Miller", kNorth, "_ill", {"npc08", "npc04"}},  // "_" matches only itself
      {"Miller", kNorth, "   ", {"npc08", "npc04"}},
  };
  for (auto& c : cases)
    EXPECT_EQ(ids(c.query, c.player, c.location), c.ids) << c.query << " / " << c.location.value_or("-");
  EXPECT_EQ(names(search_npcs(db, "", std::nullopt, std::nullopt), &ZarnNpc::npc_name),
            (V{"Baker Bob", "Ghost Trader", "Guard", "Guard", "Miller Tom", "Miller Zoe", "Mr Jones", "Mr. Smith"}));
}

}  // namespace
