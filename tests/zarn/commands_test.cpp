#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>

#include "../lib/fake_shell.hpp"
#include "lib/app.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "zarn/map_images.hpp"
#include "zarn_test.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

struct Reply {
  bool ok;
  std::string text;
  bool operator==(const Reply&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Reply& r) { return o << (r.ok ? "ok " : "error ") << r.text; }

class ZarnCommands : public ::testing::Test {
 protected:
  ZarnCommands() {
    shell.resources = t / "res";
    app.state = std::make_shared<AppStateHolder>();
    state().data_dir = t / "data";
  }
  AppState& state() { return app.state->state; }
  Reply call(std::string_view name, std::string_view args) {
    std::promise<Reply> p;
    auto f = p.get_future();
    Dispatcher d(app);
    d.dispatch(name, args, [&p](bool ok, std::string text) { p.set_value({ok, std::move(text)}); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  fs::path small_file() {
    auto f = t / "maps" / "small.db";
    if (!fs::exists(f)) {
      fs::create_directories(f.parent_path());
      make_small_map(f, small_sql());
    }
    return f;
  }
  Reply choose(const fs::path& p) { return call("set_zarn_db_path", js(std::map<std::string, std::string>{{"path", p.string()}})); }

  TempDir t;
  FakeShell shell;
  App app{shell, 2};
};

struct Cmd {
  const char* name;
  const char* args;
  const char* empty;  // the answer without a database
};
const Cmd kLookups[] = {
    {"zarn_lookup_room", R"({"roomId":"ab12cd0001"})", "null"},
    {"zarn_lookup_room_prefix", R"({"prefix":"ab12"})", "null"},
    {"zarn_get_exits", R"({"roomId":"ab12cd0001"})", "[]"},
    {"zarn_get_area", R"({"mapId":1})", "[]"},
    {"zarn_get_area_exits", R"({"mapId":1})", "[]"},
    {"zarn_get_room_info", R"({"roomId":"ab12cd0001"})", "null"},
    {"zarn_get_npc_items", R"({"npcId":"npc03"})", "[]"},
    {"zarn_find_path", R"({"fromRoomId":"ab12cd0001","toRoomId":"ab12cd0001"})", "null"},
    {"zarn_find_nearest_room", R"({"mapId":1,"x":0,"y":0,"snapRadius":5})", "null"},
    {"zarn_search_rooms", R"({"query":"","playerRoomId":"ab12cd0001"})", "[]"},
    {"zarn_search_items", R"({"query":""})", "[]"},
    {"zarn_get_item_locations", R"({"itemName":"torch","playerRoomId":null})", "[]"},
    {"zarn_search_npcs", R"({"query":"","location":"Town"})", "[]"},
};

TEST_F(ZarnCommands, WithoutADatabase) {
  for (auto& c : kLookups) EXPECT_EQ(call(c.name, c.args), (Reply{true, c.empty})) << c.name;
  EXPECT_EQ(call("zarn_get_map_image", R"({"mapId":1})"), (Reply{true, "null"}));
}

TEST_F(ZarnCommands, AnswersFromTheChosenDatabase) {
  ASSERT_EQ(choose(small_file()), (Reply{true, "null"}));
  for (auto& c : kLookups) {
    auto r = call(c.name, c.args);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_NE(r.text, c.empty) << c.name;
  }
  EXPECT_EQ(call("zarn_lookup_room_prefix", R"({"prefix":"AB12CD0001"})").text,
            R"({"room_id":"ab12cd0001","map_id":1,"xpos":0,"ypos":0,"room_short":"Town Square","room_type":"square"})");
  EXPECT_EQ(call("zarn_find_path", R"({"fromRoomId":"ab12cd0001","toRoomId":"ab12cd0011"})").text,
            R"(["east","down","up","west"])");
  EXPECT_EQ(call("zarn_find_path", R"({"fromRoomId":"ab12cd0011","toRoomId":"ab12cd0001"})").text, "null");
  EXPECT_EQ(call("zarn_find_nearest_room", R"({"mapId":2,"x":1,"y":1,"snapRadius":1})").text.substr(0, 24),
            R"({"room_id":"ab12cd0005",)");
  EXPECT_EQ(call("zarn_get_room_info", R"({"roomId":"ab12cd0002"})").text,
            R"({"room":{"room_id":"ab12cd0002","map_id":1,"xpos":0,"ypos":10,"room_short":"North Road","room_type":"road"},)"
            R"("exits":[{"room_id":"ab12cd0002","connect_id":"ab12cd0016","exit":"ne","guessed":0}],"npcs":[],"shops":[]})");
  EXPECT_EQ(call("zarn_search_npcs", R"({"query":"Miller","playerRoomId":"ab12cd0002","location":"Mill"})").text,
            R"([{"npc_id":"npc04","map_id":1,"npc_name":"Miller Zoe","room_id":"ab12cd0011"},)"
            R"({"npc_id":"npc08","map_id":1,"npc_name":"Miller Tom","room_id":"ab12cd0001"}])");
}

TEST_F(ZarnCommands, ChoosingADatabase) {
  ASSERT_EQ(choose(small_file()), (Reply{true, "null"}));
  EXPECT_EQ(state().settings.zarn_db_path, small_file().string());
  EXPECT_NE(read_file(t / "data" / "settings.json").find(small_file().string()), std::string::npos);

  // A missing file changes nothing.
  auto missing = choose(t / "nope.db");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text.rfind("Failed to open Zarn DB: ", 0), 0u) << missing.text;
  EXPECT_EQ(state().settings.zarn_db_path, small_file().string());
  EXPECT_NE(call("zarn_lookup_room", R"({"roomId":"ab12cd0001"})").text, "null");

  // A file that is no map is taken; its look-ups find nothing.
  make_non_map(t / "notes.db");
  EXPECT_EQ(choose(t / "notes.db"), (Reply{true, "null"}));
  EXPECT_EQ(state().settings.zarn_db_path, (t / "notes.db").string());
  EXPECT_NE(read_file(t / "data" / "settings.json").find((t / "notes.db").string()), std::string::npos);
  for (auto& c : kLookups) {
    if (std::string(c.name) != "zarn_find_path") {
      EXPECT_EQ(call(c.name, c.args), (Reply{true, c.empty})) << c.name;
    }
  }
  EXPECT_EQ(call("zarn_find_path", R"({"fromRoomId":"a","toRoomId":"a"})").text, "[]");
}

TEST_F(ZarnCommands, FailedSettingsWriteKeepsTheNewDatabase) {
  write_file(t / "blocker", "a file where the data folder's parent should be");
  state().data_dir = t / "blocker" / "data";
  auto r = choose(small_file());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("Failed to create profiles directory: ", 0), 0u) << r.text;
  EXPECT_EQ(state().settings.zarn_db_path, small_file().string());
  EXPECT_NE(call("zarn_lookup_room", R"({"roomId":"ab12cd0001"})").text, "null");
}

TEST(ZarnImages, TableAndCandidates) {
  for (std::int64_t id : {0, -1, 36, 66, 98, 100}) EXPECT_EQ(zarn::map_id_to_filename(id), "") << id;
  std::set<std::string> seen;
  int rows = 0;
  for (std::int64_t id = -5; id < 200; ++id) {
    auto n = zarn::map_id_to_filename(id);
    if (n.empty()) continue;
    ++rows;
    EXPECT_TRUE(id >= 1 && id <= 99 && id != 36 && (id <= 65 || id == 99)) << id;
    EXPECT_TRUE(n.size() >= 6 && n.size() <= 20) << n;
    EXPECT_EQ(n.substr(n.size() - 4), ".png");
    EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 0), n.size() - 4) << n;
    EXPECT_TRUE(seen.insert(n).second) << n;
  }
  EXPECT_EQ(rows, 65);

  ResourceRoots both{fs::path("/res"), fs::path("/dev")};
  using P = std::vector<fs::path>;
  EXPECT_EQ(zarn::map_image_candidates("a.png", "/maps/x.db", both),
            (P{"/maps/a.png", "/res/_up_/zarn-data/a.png", "/res/zarn-data/a.png", "/dev/zarn-data/a.png"}));
  EXPECT_EQ(zarn::map_image_candidates("a.png", "x.db", ResourceRoots{std::nullopt, {}}), (P{"a.png"}));
  EXPECT_EQ(zarn::map_image_candidates("a.png", "", ResourceRoots{std::nullopt, fs::path("/dev")}),
            (P{"/dev/zarn-data/a.png"}));
  EXPECT_EQ(zarn::map_image_candidates("a.png", "/", ResourceRoots{fs::path("/res"), {}}),
            (P{"/res/_up_/zarn-data/a.png", "/res/zarn-data/a.png"}));
  EXPECT_EQ(zarn::map_image_candidates("a.png", std::nullopt, ResourceRoots{std::nullopt, {}}), P{});
}

TEST_F(ZarnCommands, MapImages) {
  const std::string name = zarn::map_id_to_filename(1);
  auto image = [&](std::int64_t id) { return call("zarn_get_map_image", "{\"mapId\":" + std::to_string(id) + "}"); };
  for (std::int64_t id : {1, 35, 37, 65, 99, 36, 0, -1, 66, 98, 100}) EXPECT_EQ(image(id), (Reply{true, "null"})) << id;

  const std::string prefix = "\"data:image/png;base64,";
  write_file(t / "res" / "zarn-data" / name, "abc");
  EXPECT_EQ(image(1), (Reply{true, prefix + "YWJj\""}));
  write_file(t / "res" / "_up_" / "zarn-data" / name, "a");
  EXPECT_EQ(image(1), (Reply{true, prefix + "YQ==\""}));
  // Beside the chosen database first.
  ASSERT_TRUE(choose(small_file()).ok);
  write_file(small_file().parent_path() / name, "");
  EXPECT_EQ(image(1), (Reply{true, prefix + "\""}));

  // The first existing candidate answers even when it cannot be read.
  fs::remove(small_file().parent_path() / name);
  fs::create_directories(small_file().parent_path() / name);
  auto dir = image(1);
  EXPECT_FALSE(dir.ok);
  EXPECT_EQ(dir.text.rfind("Failed to read map image: ", 0), 0u) << dir.text;
  fs::remove(small_file().parent_path() / name);

  // A socket exists but cannot be opened, even by root.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = (small_file().parent_path() / name).string();
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::copy(sock.begin(), sock.end(), addr.sun_path);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto unopenable = image(1);
  ::close(s);
  EXPECT_FALSE(unopenable.ok);
  EXPECT_EQ(unopenable.text.rfind("Failed to open map image: ", 0), 0u) << unopenable.text;
}

}  // namespace
