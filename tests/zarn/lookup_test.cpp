/*
 * Calls the lookup functions directly on an open map database and compares their results, mostly
 * as exact JSON text. A row with a value of the wrong type, a NULL where one is not accepted, or
 * text that is not UTF-8 counts as absent, so a single lookup gives null and a list leaves it out.
 * SQL errors end the same way; only opening a file reports a message. Tests share small_map() for
 * reading and build their own files in a temporary folder when they need a broken or unusual one.
 */
#include <set>

#include "zarn/npc_search.hpp"
#include "zarn/path.hpp"
#include "zarn/search.hpp"
#include "zarn_test.hpp"

using namespace brimble;
using namespace brimble::testing;
using namespace brimble::zarn;

namespace {

// Compared as text, so the order of the fields and the unquoted numbers are part of the
// expectation.
const char* kSquareRow = R"({"room_id":"ab12cd0001","map_id":1,"xpos":0,"ypos":0,"room_short":"Town Square","room_type":"square"})";

TEST(ZarnLookup, SingleRooms) {
  auto& db = small_map();
  struct Case {
    std::string id;
    std::string json;
  } cases[] = {
      {"ab12cd0001", kSquareRow},
      {"nowhere", "null"},
      {"ab12cd0006", "null"},  // room_type NULL makes the row unreadable
      {"ab12cd0004", "null"},  // NULL coordinates
      {"ab12cd0017", "null"},  // room_short is TEXT but not UTF-8
      {"123456", "null"},      // the id is stored as an INTEGER
      {"CASEROOM", "null"},    // ids compare exactly
  };
  for (auto& c : cases) {
    EXPECT_EQ(js(get_room(db, c.id)), c.json) << c.id;
    // The detail lookup must agree with the plain one: without a readable room there is no detail.
    if (c.json == "null") {
      EXPECT_EQ(js(get_room_detail(db, c.id)), "null") << c.id;
    }
  }
}

// Taken as wildcards, the patterns below would all find a room: "ab12cd000_", for instance, would
// match ab12cd0001.
TEST(ZarnLookup, PrefixMatchesCaseInsensitivelyAndWildcardsLiterally) {
  auto& db = small_map();
  EXPECT_EQ(js(get_room_by_prefix(db, "AB12CD0001")), kSquareRow);
  EXPECT_EQ(js(get_room_by_prefix(db, "")), kSquareRow);  // the first row the database returns
  // "%" and "_" are escaped, so they match only themselves.
  for (const char* p : {"%", "ab12cd000_", "_b12", "ab12cd0001%"}) EXPECT_EQ(js(get_room_by_prefix(db, p)), "null") << p;
  EXPECT_EQ(get_room_by_prefix(db, "caseR")->room_id, "CaseRoom");  // the first of two that match
}

TEST(ZarnLookup, ExitListsLeaveOutUnreadableRows) {
  auto& db = small_map();
  // Two exits to the same room stay separate entries, and a guessed exit is listed with its flag,
  // not dropped.
  EXPECT_EQ(js(get_exits(db, "ab12cd0001")),
            R"([{"room_id":"ab12cd0001","connect_id":"ab12cd0002","exit":"north","guessed":0},)"
            R"({"room_id":"ab12cd0001","connect_id":"ab12cd0003","exit":"east","guessed":1},)"
            R"({"room_id":"ab12cd0001","connect_id":"ab12cd0003","exit":"road","guessed":0}])");
  EXPECT_EQ(js(get_exits(db, "ab12cd0002")).find("south"), std::string::npos);  // guessed NULL
  EXPECT_EQ(js(get_exits(db, "nowhere")), "[]");

  auto area = get_area_exits(db, 1);
  // A multiset, because the number of times an exit appears matters: a set would hide the doubled
  // one.
  std::multiset<std::string> from;
  for (auto& e : area) from.insert(e.room_id + ">" + e.exit);
  EXPECT_EQ(from.count("dup01>out"), 2u) << "one exit, its room twice on the map";
  EXPECT_EQ(from.count("ab12cd0003>down"), 1u) << "leads to a room missing from rooms";
  EXPECT_EQ(from.count("ab12cd0002>south"), 0u);
  EXPECT_EQ(from.count("123456>out"), 0u) << "an INTEGER room_id";
  EXPECT_EQ(area.size(), 11u);
  // With 501 exits here and 502 rooms in AreaRooms, neither list is cut off at 500.
  EXPECT_EQ(get_area_exits(db, 3).size(), 501u);
  EXPECT_EQ(js(get_area_exits(db, 42)), "[]");
}

TEST(ZarnLookup, AreaRooms) {
  auto& db = small_map();
  std::set<std::string> ids;
  for (auto& r : get_area_rooms(db, 1)) ids.insert(r.room_id);
  EXPECT_TRUE(ids.count("ab12cd0001"));
  EXPECT_TRUE(ids.count("CaseRoom") && ids.count("caseroom"));
  // The first three are on this map but unreadable; ab12cd0005 is readable but belongs to map 2.
  for (const char* gone : {"ab12cd0004", "ab12cd0006", "123456", "ab12cd0005"}) EXPECT_FALSE(ids.count(gone)) << gone;
  EXPECT_EQ(get_area_rooms(db, 3).size(), 502u);
  EXPECT_EQ(js(get_area_rooms(db, -1)), "[]");
}

TEST(ZarnLookup, RoomDetailAndOffers) {
  auto& db = small_map();
  auto d = get_room_detail(db, "ab12cd0001");
  ASSERT_TRUE(d);
  EXPECT_EQ(js(d->room), kSquareRow);
  EXPECT_EQ(d->exits.size(), 3u);
  std::vector<std::string> npcs;
  for (auto& n : d->npcs) npcs.push_back(n.npc_id);
  // The order is compared too, not only which NPCs stand in the room.
  EXPECT_EQ(npcs, (std::vector<std::string>{"npc01", "npc02", "npc05", "npc08"}));
  EXPECT_EQ(js(d->shops), R"([{"room_id":"ab12cd0001","item_name":"torch","sale_price":"1"}])");
  EXPECT_EQ(get_room_detail(db, "ab12cd0002")->exits.size(), 1u) << "south, guessed NULL, is left out";

  // Byte order puts "Zebra" before "apple"; 12.5 and NULL come back as texts.
  EXPECT_EQ(js(get_npc_items(db, "npc03")),
            R"([{"npc_id":"npc03","item_name":"Zebra cake","sale_price":"12.5","special_note":""},)"
            R"({"npc_id":"npc03","item_name":"apple","sale_price":"1","special_note":"fresh"},)"
            R"({"npc_id":"npc03","item_name":"bread","sale_price":"","special_note":"stale"}])");
  EXPECT_EQ(js(get_npc_items(db, "nobody")), "[]");
}

TEST(ZarnLookup, OpenFailures) {
  TempDir t;
  auto missing = open_db((t / "none.db").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to open Zarn DB: ", 0), 0u) << missing.error();
  // Some reason must follow the prefix, though its wording is left open.
  EXPECT_GT(missing.error().size(), std::string("Failed to open Zarn DB: ").size());
  // The explicit length keeps the zero byte inside the string. A C interface would stop at it and
  // open "a" instead, so such a path has to be refused.
  auto nul = open_db(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().rfind("Failed to open Zarn DB: ", 0), 0u);
  // A file that is no SQLite database opens; its look-ups find nothing.
  write_file(t / "text.db", "just some text, not a database\n");
  // SQLite reads the file header on first use, not on opening, so the error arises in the lookups
  // and becomes an empty answer. The command that chooses a database runs its own check and
  // refuses such a file.
  auto text = open_db((t / "text.db").string());
  ASSERT_TRUE(text);
  EXPECT_EQ(js(get_room(*text, "ab12cd0001")), "null");
  EXPECT_EQ(js(get_exits(*text, "ab12cd0001")), "[]");
}

TEST(ZarnLookup, FileWithoutTheTablesAnswersNothing) {
  TempDir t;
  make_non_map(t / "notes.db");
  auto db = open_or_die(t / "notes.db");
  EXPECT_EQ(js(get_room(db, "ab12cd0001")), "null");
  EXPECT_EQ(js(get_room_by_prefix(db, "")), "null");
  EXPECT_EQ(js(get_room_detail(db, "x")), "null");
  EXPECT_EQ(js(get_area_rooms(db, 1)), "[]");
  EXPECT_EQ(js(get_area_exits(db, 1)), "[]");
  EXPECT_EQ(js(get_npc_items(db, "npc03")), "[]");
  EXPECT_EQ(js(find_path(db, "a", "b")), "null");
  // Equal start and end give an empty path before anything is read, so even a missing table does
  // not turn it into null.
  EXPECT_EQ(js(find_path(db, "a", "a")), "[]");
  EXPECT_EQ(js(find_nearest_room(db, 1, 0, 0, 5)), "null");
  EXPECT_EQ(js(search_rooms(db, "", "a")), "[]");
  EXPECT_EQ(js(search_items(db, "", std::nullopt)), "[]");
  EXPECT_EQ(js(get_item_locations(db, "bread", std::nullopt)), "[]");
  EXPECT_EQ(js(search_npcs(db, "", std::nullopt, "Town")), "[]");
}

TEST(ZarnLookup, HostileViewCannotRunUnsafeFunctions) {
  TempDir t;
  auto f = t / "hostile.db";
  // json() is not innocuous in this SQLite: a trusted schema would run it from the view.
  exec_sql(f,
           "CREATE VIEW rooms AS SELECT 'r1' AS room_id, 1 AS map_id, 0 AS xpos, 0 AS ypos, json('\"x\"') AS "
           "room_short, 'x' AS room_type;");
  // Opened by hand, without the settings open_db applies, to serve as the control for the checks
  // below.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(f.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  MapDb trusting(raw);
  ASSERT_TRUE(get_room(trusting, "r1")) << "the fixture must work where the schema is trusted";
  // Same file and same lookup as the control, so the null below comes from how this connection is
  // set up and not from an unreadable row.
  auto db = open_or_die(f);
  EXPECT_EQ(js(get_room(db, "r1")), "null");
  EXPECT_EQ(js(search_rooms(db, "", std::nullopt)), "[]");
}

TEST(ZarnLookup, InjectionTextFindsNothingAndLeavesTheFile) {
  TempDir t;
  auto f = t / "map.db";
  make_small_map(f, small_sql());
  // Taken before the lookups run, so the last check can show that none of them changed a byte.
  std::string before = read_file(f);
  auto db = open_or_die(f);
  // Pasted into SQL, the quote would close the string and the rest would run as a statement. Bound
  // as a value, it is only text that matches nothing.
  const std::string q = "'; DROP TABLE rooms; --";
  EXPECT_EQ(js(get_room(db, q)), "null");
  EXPECT_EQ(js(get_room_by_prefix(db, q)), "null");
  EXPECT_EQ(js(search_rooms(db, q, q)), "[]");
  EXPECT_EQ(js(search_items(db, q, "ab12cd0001")), "[]");
  EXPECT_EQ(js(get_item_locations(db, q, q)), "[]");
  EXPECT_EQ(js(search_npcs(db, q, "ab12cd0001", q)), "[]");
  EXPECT_EQ(js(find_path(db, q, "ab12cd0001")), "null");
  // An ordinary lookup still succeeds, so the empty answers above do not come from a lost table or
  // a broken connection.
  EXPECT_TRUE(get_room(db, "ab12cd0001"));
  EXPECT_EQ(read_file(f), before);
}

}  // namespace
