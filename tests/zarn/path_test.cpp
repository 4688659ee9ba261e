#include <limits>

#include "zarn/path.hpp"
#include "zarn_test.hpp"

using namespace brimble;
using namespace brimble::testing;
using namespace brimble::zarn;

namespace {

using Path = std::optional<std::vector<std::string>>;
using V = std::vector<std::string>;

TEST(ZarnPath, ShortestPaths) {
  auto& db = small_map();
  struct Case {
    const char* from;
    const char* to;
    Path path;
  } cases[] = {
      {"nowhere", "nowhere", V{}},                     // same text: [] without reading
      {"ab12cd0001", "ab12cd0002", V{"north"}},
      {"ab12cd0001", "ab12cd0003", V{"east"}},         // two exits A->B: the first row names it
      {"ab12cd0001", "ab12cd0016", V{"north", "ne"}},  // equal length: the room queued first wins
      {"ab12cd0001", "ab12cd0011", V{"east", "down", "up", "west"}},  // through a room missing from rooms
      {"ab12cd0002", "ab12cd0001", V{"south"}},        // guessed NULL is still followed
      {"ab12cd0001", "ab12cd0005", std::nullopt},      // only a NULL-named exit leads there
      {"ab12cd0011", "ab12cd0001", std::nullopt},      // unreachable
      {"ab12cd0005", "ab12cd0001", std::nullopt},      // no exits at all
      {"CaseRoom", "caseroom", V{"in"}},
      {"caseroom", "CaseRoom", std::nullopt},          // ids differ by case: different rooms
      {"123456", "ab12cd0001", std::nullopt},          // that exit's room_id is an INTEGER
      {"ab12cd0016", "ab12cd0001", std::nullopt},      // that exit's name is not UTF-8
      {"chain000", "chain001", V{"e"}},
  };
  for (auto& c : cases) EXPECT_EQ(find_path(db, c.from, c.to), c.path) << c.from << " -> " << c.to;
}

TEST(ZarnPath, FiveHundredStepsAndNoMore) {
  auto& db = small_map();
  auto p = find_path(db, "chain000", "chain500");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 500u);
  EXPECT_EQ(find_path(db, "chain000", "chain501"), std::nullopt);
  EXPECT_EQ(find_path(db, "chain001", "chain501")->size(), 500u);
}

TEST(ZarnPath, TooManyExitRowsAnswerNull) {
  TempDir t;
  auto f = t / "huge.db";
  // A view, so six million rows cost no disk; below the bound r0 -> r1 would be found.
  exec_sql(f,
           "CREATE VIEW room_exits AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
           "5999999) SELECT 'r0' AS room_id, 'r1' AS connect_id, 'e' AS exit FROM n;");
  auto db = open_or_die(f);
  EXPECT_EQ(find_path(db, "r0", "r1"), std::nullopt);
}

TEST(ZarnNearest, SnapBox) {
  auto& db = small_map();
  struct Case {
    std::int64_t map, x, y, r;
    const char* room;  // nullptr: none
  } cases[] = {
      {1, 0, 0, 0, "ab12cd0001"},
      {1, 0, 1, 0, nullptr},        // radius 0: only a room exactly there
      {1, 0, 0, -1, nullptr},       // negative radius: empty box
      {1, 0, 6, 4, "ab12cd0002"},   // (0,10) at 16 beats (3,3) at 18
      {1, 40, 45, 10, "ab12cd0003"},  // (30,40) and (50,50) both at 125: the first row wins
      {1, 60, 60, 10, "ab12cd0016"},  // (x-10, y-10) lies in the square box
      {1, 19, 30, 10, nullptr},     // (30,40) is 11 away in x: outside the box
      {2, 0, 0, 3, "ab12cd0005"},   // only rooms of that map
      {4, 0, 0, 1000, nullptr},
      {1, 9, 9, 0, "CaseRoom"},
  };
  for (auto& c : cases) {
    auto r = find_nearest_room(db, c.map, c.x, c.y, c.r);
    EXPECT_EQ(r ? r->room_id : "none", c.room ? c.room : "none") << c.map << " " << c.x << "," << c.y << " r" << c.r;
  }
}

TEST(ZarnNearest, ExtremeCoordinatesDoNotWrap) {
  TempDir t;
  auto f = t / "far.db";
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  exec_sql(f, "CREATE TABLE rooms(room_id, map_id, xpos, ypos, room_short, room_type);"
              "INSERT INTO rooms VALUES ('far', 1, " + std::to_string(kMax) + ", 0, 'Far', 'x'), ('near', 1, 0, 1, 'Near', 'x');");
  auto db = open_or_die(f);
  // Wrapped, the far room's squared distance would be 1 and, coming first, it would win.
  EXPECT_EQ(find_nearest_room(db, 1, 0, 0, kMax)->room_id, "near");
  // Wrapped, x + 10 would be negative and the box empty.
  EXPECT_EQ(find_nearest_room(db, 1, kMax, 0, 10)->room_id, "far");
  EXPECT_EQ(find_nearest_room(db, 1, kMin, 0, 10), std::nullopt);
  EXPECT_LT(WideDistance::between(0, 0, 1, 1), WideDistance::between(kMax, kMax, kMin, kMin));
  EXPECT_LT(WideDistance::between(kMax, 0, kMin, 0), WideDistance::between(kMax, kMax, kMin, kMin));
}

}  // namespace
