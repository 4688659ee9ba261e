#include <gtest/gtest.h>

#include <future>

#include "fake_shell.hpp"
#include "lib/app.hpp"
#include "lib/command.hpp"
#include "lib/commands.hpp"
#include "lib/dispatcher.hpp"

using namespace brimble;

namespace {

struct Reply {
  bool ok;
  std::string text;
};

class DispatcherTest : public ::testing::Test {
 protected:
  Reply call(std::string_view name, std::string_view args, bool bytes = false,
             std::chrono::seconds patience = std::chrono::seconds(5)) {
    std::promise<Reply> p;
    auto f = p.get_future();
    Dispatcher d(app);
    d.dispatch(name, args, [&p](bool ok, std::string text) { p.set_value({ok, std::move(text)}); }, bytes);
    EXPECT_EQ(f.wait_for(patience), std::future_status::ready);
    return f.get();
  }
  brimble::testing::FakeShell shell;
  App app{shell, 2};
};

TEST_F(DispatcherTest, UnknownNames) {
  for (const char* name : {"Connect", "connect ", "", "nope", "get_app_version\n"}) {
    auto r = call(name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Command " + std::string(name) + " not found");
  }
}

TEST_F(DispatcherTest, ArgumentErrors) {
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  } cases[] = {
      {"connect", R"({"host":"h","port":70000})",
       "invalid args `port` for command `connect`: invalid value: integer `70000`, expected u16"},
      {"connect", R"({"host":"h","port":1.5})",
       "invalid args `port` for command `connect`: invalid type: floating point `1.5`, expected u16"},
      {"connect", "{}", "invalid args `host` for command `connect`: command connect missing required key host"},
      {"connect", R"({"port":"x"})", "invalid args `host` for command `connect`: command connect missing required key host"},
      {"get_profile", "{}", "invalid args `id` for command `get_profile`: command get_profile missing required key id"},
      // Malformed JSON reads as no arguments: a raw control character, a bad escape.
      {"send_command", "{\"command\":\"a\x01\"}",
       "invalid args `command` for command `send_command`: command send_command missing required key command"},
      {"send_command", R"({"command":"\x"})",
       "invalid args `command` for command `send_command`: command send_command missing required key command"},
      {"get_profile", R"({"id":null})", "invalid args `id` for command `get_profile`: invalid type: null, expected a UUID string"},
      {"zarn_search_rooms", R"({"query":"x","playerRoomId":5})",
       "invalid args `playerRoomId` for command `zarn_search_rooms`: invalid type: integer `5`, expected a string"},
      {"http_post_form", R"({"url":"http://x","fields":{"a":1}})",
       "invalid args `fields` for command `http_post_form`: invalid type: integer `1`, expected a string"},
  };
  for (auto& c : cases) {
    auto r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << " " << c.args;
    EXPECT_EQ(r.text, c.text) << c.name << " " << c.args;
  }
  auto bad_id = call("get_profile", R"({"id":"not-a-uuid"})");
  EXPECT_EQ(bad_id.text.rfind("invalid args `id` for command `get_profile`: UUID parsing failed", 0), 0u) << bad_id.text;
  auto bytes = call("send_command", "", true);
  EXPECT_EQ(bytes.text,
            "invalid args `command` for command `send_command`: command send_command expected a value for key "
            "command but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, TextThatIsNotUnicodeIsRefusedForWhatItIs) {
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  } cases[] = {
      {"send_command", R"({"command":"a\ud800b"})",
       "invalid args `command` for command `send_command`: not valid Unicode text (a lone surrogate at byte 20)"},
      {"send_command", R"({"command":"\udc00"})",
       "invalid args `command` for command `send_command`: not valid Unicode text (a lone surrogate at byte 18)"},
      // The key holding the text is named even when it is not the one read first.
      {"connect", R"({"host":"h","port":23,"extra":{"deep":["\ud83d"]}})",
       "invalid args `extra` for command `connect`: not valid Unicode text (a lone surrogate at byte 47)"},
      {"connect", R"({"ho\ud800st":"h"})",
       "invalid args `(a key)` for command `connect`: not valid Unicode text (a lone surrogate at byte 11)"},
      {"send_command", "{\"command\":\"\xff\"}",
       "invalid args `command` for command `send_command`: not valid Unicode text (ill-formed UTF-8 at byte 13)"},
  };
  for (auto& c : cases) {
    auto r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.text, c.text) << c.args;
  }
  // A pair of surrogates is one character; a command without arguments ignores the object.
  EXPECT_EQ(call("send_command", R"({"command":"\ud83d\ude00"})").text.find("invalid args"), std::string::npos);
  EXPECT_TRUE(call("get_app_version", R"({"x":"\ud800"})").ok);
}

TEST_F(DispatcherTest, OptionalAndExtraKeysPassTheReader) {
  // These get past argument reading: whatever they answer, it is not an argument error.
  for (auto [name, args] : std::initializer_list<std::pair<const char*, const char*>>{
           {"zarn_search_rooms", R"({"query":"x","playerRoomId":null})"},
           {"zarn_search_rooms", R"({"query":"x"})"},
           {"send_command", R"({"command":"look","extra":1,"more":[1,2]})"},
           {"get_app_version", R"({"anything":true})"},
           {"get_app_version", "not json at all"}}) {
    auto r = call(name, args);
    EXPECT_EQ(r.text.find("invalid args"), std::string::npos) << name << " " << args << ": " << r.text;
  }
}

TEST_F(DispatcherTest, TableAndReplies) {
  EXPECT_EQ(command_table().size(), 74u);
  for (auto& c : command_table()) {
    EXPECT_TRUE((c.sync == nullptr) != (c.async == nullptr)) << c.name;
    EXPECT_GE(c.name.size(), 7u);
    EXPECT_LE(c.name.size(), 31u);
  }
  int sync = 0;
  for (auto& c : command_table()) sync += c.sync != nullptr;
  EXPECT_EQ(sync, 6);  // the font list runs on the blocking pool
  auto v = call("get_app_version", "{}");
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.text, "\"1.16.0\"");
  EXPECT_EQ(call("get_update_info", "{}").text, "null");
  app.update_info = R"({"a":1})";
  EXPECT_EQ(call("get_update_info", "{}").text, R"("{\"a\":1}")");
  // A byte sequence is answered as an array of numbers.
  EXPECT_EQ(answer(std::vector<std::uint8_t>{0x50, 0x4b, 0, 255}).value(), "[80,75,0,255]");
}

// The command shows its note through the shell, as every other road does.
TEST_F(DispatcherTest, ShowNotificationGoesThroughTheShell) {
  auto r = call("show_notification", R"({"title":"Tell","body":"Bob tells you: <hi>"})");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(call("show_notification", R"({"title":"","body":""})").text, "null");
  using Note = std::pair<std::string, std::string>;
  EXPECT_EQ(shell.notes(), (std::vector<Note>{{"Tell", "Bob tells you: <hi>"}, {"", ""}}));
}

}  // namespace

namespace {

// Bodies that hand their work to the blocking pool carry strings there; each must come
// back with a reply (here an error: nothing listens on port 1) and leave the process sound.
TEST_F(DispatcherTest, BlockingPoolBodiesReply) {
  const std::pair<std::string_view, std::string_view> calls[] = {
      {"get_changelog", "{}"},
      {"wiki_search", R"({"query":"a query long enough to live on the heap, not inline"})"},
      {"wiki_fetch_page", R"({"url":"http://127.0.0.1:1/a-page-name-long-enough-for-the-heap"})"},
      {"wiki_save_page", R"({"url":"http://127.0.0.1:1/a-page-name-long-enough-for-the-heap"})"},
      {"http_post_form", R"({"url":"http://127.0.0.1:1/form-address-long-enough-for-the-heap",)"
                         R"("fields":{"name":"a value long enough to need its own allocation"}})"},
  };
  for (int round = 0; round < 3; ++round)
    for (auto& [name, args] : calls) {
      // The search goes to the configured wiki, so it waits out its own time-out at worst.
      auto r = call(name, args, false, std::chrono::seconds(30));
      EXPECT_FALSE(r.text.empty()) << name;
    }
  EXPECT_TRUE(call("get_app_version", "{}").ok);
}

}  // namespace

namespace {

// Counted from the argument object, as the readers count from the document: a script's
// deeply nested value is refused before anything recurses into it.
TEST_F(DispatcherTest, ArgumentsDeeperThanTheReadersAreRefused) {
  auto under_x = [](int depth) {
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(call("get_app_version", under_x(127)).ok);
  for (int depth : {128, 30000}) {
    auto r = call("get_app_version", under_x(depth));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "invalid args `x` for command `get_app_version`: recursion limit exceeded");
  }
  EXPECT_TRUE(call("get_app_version", "{}").ok);
}

}  // namespace
