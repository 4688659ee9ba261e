// The action runner against the fake game server, the automation commands through the
// command table, and the order of "mud-output" and "trigger-matches" under load.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "../lib/temp_dir.hpp"
#include "../session/support.hpp"
#include "../support/test_id.hpp"
#include "lib/actions.hpp"
#include "lib/dispatcher.hpp"
#include "telnet/command_pipeline.hpp"
#include "telnet/session.hpp"

namespace brimble {
namespace {

using brimble::testing::eventually;
using brimble::testing::run_on;
using brimble::testing::FakeGameServer;
using brimble::testing::server_lines;
using brimble::testing::server_texts;
using brimble::testing::SessionFixture;
using brimble::testing::test_id;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// 1000 seconds is far longer than a test should run, so the timer events seen come from explicit
// starts and stops, not from a timer firing.
Timer timer(int n, std::string name, bool enabled = true) {
  Timer t;
  t.id = test_id(n);
  t.name = std::move(name);
  t.enabled = enabled;
  t.duration_secs = 1000;
  return t;
}

// What a command answered: JSON text when ok, otherwise the error message.
struct Reply {
  bool ok;
  std::string text;
};

// Fixture that joins a fake page (shell), a fake game server and an app with its engines
// connected. Tests drive it either by running action lists directly or through call(), then
// compare the events the shell recorded and the lines the server received.
class Automation : public SessionFixture {
 protected:
  // The hook is set anew for each test, which also replaces the throwing one that
  // AFailingActionDoesNotStopTheList installs.
  Automation() {
    action_hooks().send_command = telnet::send_command_action;
    with_state([this](AppState& s) { connect_engines(app, s); });
  }
  // A failed ASSERT leaves only this function, so a test goes on after a failed connect and its
  // later checks fail too.
  void connect() {
    auto r = run(telnet::connect_session(app, app.state, "127.0.0.1", server.port()));
    ASSERT_TRUE(r) << r.error();
  }
  // Turns the callback answer into a blocking one. The callback holds p by reference; after a
  // timeout get() still waits, so p is not destroyed before the answer arrives.
  Reply call(std::string_view name, std::string_view args) {
    std::promise<Reply> p;
    auto f = p.get_future();
    Dispatcher(app).dispatch(name, args, [&p](bool ok, std::string text) { p.set_value({ok, std::move(text)}); });
    // Generous: a 64 MiB answer under the sanitizers on a loaded machine takes a while.
    EXPECT_EQ(f.wait_for(120s), std::future_status::ready);
    return f.get();
  }
  // Leaves out the two events that the connection itself causes, whose timing does not depend on
  // the action list under test.
  std::vector<std::string> names_in_order() {
    std::vector<std::string> out;
    for (auto& [n, p] : shell.events())
      if (n != "mud-output" && n != "mud-status") out.push_back(n + " " + p);
    return out;
  }
  // Shortens each event to its type and the last two characters of the timer id: substr(34) of a
  // 36-character UUID gives "01" for test_id(1). A start carries the id inside info, a stop
  // carries it at the top level.
  std::vector<std::string> timer_events() {
    std::vector<std::string> out;
    for (auto& p : payloads("timer-event")) {
      auto j = Json::parse(p);
      out.push_back(j["type"].get<std::string>() + " " +
                    (j.contains("info") ? j["info"]["id"] : j["id"]).get<std::string>().substr(34));
    }
    return out;
  }
  FakeGameServer server;
};

TEST_F(Automation, RunnerKeepsListOrderThroughThePipeline) {
  connect();
  with_state([](AppState& s) {
    s.active_profile.emplace();
    s.active_profile->inter_command_delay_ms = 60;
    Alias kt;
    kt.pattern = "kt";
    // One alias that yields two commands, so a single SendCommand passes through both expansion
    // and the delay between commands.
    kt.expansion = "kill troll;loot";
    kt.enabled = true;
    s.alias_engine.load({kt});
  });
  run(execute_actions(app, {}));
  EXPECT_TRUE(names_in_order().empty()) << "an empty list emits nothing";

  // The second command leaves no sooner than the delay after the list starts; load can
  // only hold the first one back, which narrows the gap between their arrivals.
  const auto started = FakeGameServer::Clock::now();
  // Mixes actions that wait with actions that finish at once, so a runner that did not wait for
  // each one would show a different order. "#echo" stays on the page as local-echo, while "#look"
  // goes to the game unchanged.
  run(execute_actions(app, {action::SendCommand{"kt"}, action::Highlight{},
                            action::LocalMessage{"done"}, action::SendCommand{"#echo hi there"},
                            action::SendCommand{"#look"}, action::PlaySound{""},
                            action::SpeakText{"say"}, action::RunScript{"nobody"},
                            action::ShowNotification{"Title", "Body"}}));
  // Payloads are JSON, hence the quotes around plain strings. The empty Highlight adds no event,
  // and the notification is recorded in notes() instead.
  EXPECT_EQ(names_in_order(),
            (std::vector<std::string>{R"(command-sent "kill troll")", R"(command-sent "loot")",
                                      R"(local-message "done")", R"(local-echo "hi there")",
                                      R"(command-sent "#look")", R"(play-sound "")", R"(speak-text "say")",
                                      R"(run-script {"function_name":"nobody"})"}));
  EXPECT_EQ(shell.notes(), (std::vector<std::pair<std::string, std::string>>{{"Title", "Body"}}));
  // The lines arrive over a socket after the commands were reported as sent, so the count has to
  // be waited for.
  ASSERT_TRUE(eventually([&] { return server_lines(server).size() >= 3; }));
  auto lines = server_lines(server);
  EXPECT_EQ(server_texts(server), (std::vector<std::string>{"kill troll", "loot", "#look"}));
  EXPECT_GE(lines[1].at - started, 60ms) << "the pipeline's delay between the two";
}

TEST_F(Automation, AFailingActionDoesNotStopTheList) {
  std::vector<std::string> tried;
  // co_return is never reached, but it makes the lambda a coroutine; the exception then arises
  // when the action is awaited, as a failed write would.
  action_hooks().send_command = [&tried](App&, std::string c, telnet::CommandOrigin) -> asio::awaitable<void> {
    tried.push_back(c);
    throw std::runtime_error("write failed");
    co_return;
  };
  run(execute_actions(app, {action::SendCommand{"a"}, action::SendCommand{"b"}, action::LocalMessage{"after"}}));
  // Both sends were tried, and the message after them still reached the page.
  EXPECT_EQ(tried, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(payloads("local-message"), std::vector<std::string>{"\"after\""});
}

TEST_F(Automation, MatchLimitNoticeReachesThePage) {
  with_state([](AppState& s) {
    Trigger t;
    t.id = test_id(1);
    t.name = "Runaway";
    // The nested repeats can split a run of letters in a huge number of ways.
    t.pattern = "^(\\w+\\s?)*$";
    t.is_regex = true;
    t.enabled = true;
    s.trigger_engine.load({t});
    telnet::StyledSegment seg;
    // The closing "!" rules out a match, so the regex engine tries those splits until it reaches
    // its limit.
    seg.text = std::string(51, 'a') + "!";
    // Two lines hit the limit but the check below expects a single notice, so a runaway trigger
    // does not flood the page.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(s.trigger_engine.process_line(seg.text, {seg}).empty());
  });
  auto notes = payloads("local-message");
  ASSERT_EQ(notes.size(), 1u);
  // rfind with position 0 is a prefix test; the rest of the wording is left open.
  EXPECT_EQ(Json::parse(notes[0]).get<std::string>().rfind("[trigger] \"Runaway\"", 0), 0u) << notes[0];
}

TEST_F(Automation, StartAndStopTimerActionsByExactName) {
  Shell* sh = &shell;
  with_state([sh](AppState& s) {
    // Two timers share a name and the first is disabled, to show which of them a start by name
    // picks.
    s.timer_engine.timers = {timer(1, "Heal", false), timer(2, "Heal"), timer(3, "Other")};
    // The engine keeps this callback after the lambda has returned, so it holds the shell pointer
    // by value.
    s.timer_engine.event_callback = std::make_shared<const TimerEngine::EventCallback>(
        [sh](TimerEvent ev) { sh->emit("timer-event", json::to_compact(ev)); });
  });
  // Other case, a trailing space and an unknown name all match nothing and raise no event.
  run(execute_actions(app, {action::StartTimer{"heal"}, action::StartTimer{"Heal "}, action::StopTimer{"Nope"}}));
  EXPECT_TRUE(timer_events().empty());
  // The second start of "Heal" stops the running timer before it starts it again, which gives the
  // stop between the two starts of 01.
  run(execute_actions(app, {action::StartTimer{"Heal"}, action::StartTimer{"Heal"}, action::StartTimer{"Other"},
                            action::StopTimer{"Other"}}));
  EXPECT_EQ(timer_events(), (std::vector<std::string>{"timer-started 01", "timer-stopped 01", "timer-started 01",
                                                      "timer-started 03", "timer-stopped 03"}))
      << "the first of the name, though disabled; a second start restarts it";
  // Timer 01 is the only one still running here, so its stop is the last event.
  EXPECT_EQ(call("stop_all_timers", "{}").text, "null");
  EXPECT_EQ(timer_events().back(), "timer-stopped 01");
}

TEST_F(Automation, TimerCommands) {
  Shell* sh = &shell;
  with_state([sh](AppState& s) {
    s.timer_engine.timers = {timer(1, "A"), timer(2, "B")};
    s.timer_engine.event_callback = std::make_shared<const TimerEngine::EventCallback>(
        [sh](TimerEvent ev) { sh->emit("timer-event", json::to_compact(ev)); });
  });
  EXPECT_EQ(call("get_running_timers", "{}").text, "[]");
  EXPECT_EQ(call("start_timer", R"({"id":")" + test_id(1).str() + "\"}").text, "null");
  // An unknown id is answered like a success; the event list below, with 01 alone, shows that
  // nothing started.
  EXPECT_EQ(call("start_timer", R"({"id":")" + test_id(9).str() + "\"}").text, "null") << "unknown: nothing";
  auto listed = Json::parse(call("get_running_timers", "{}").text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "A");
  // 1000 seconds from the helper, in milliseconds.
  EXPECT_EQ(listed[0]["fires_at_ms"].get<std::uint64_t>() - listed[0]["started_at_ms"].get<std::uint64_t>(),
            1'000'000u);
  EXPECT_EQ(listed[0]["repeat_count"], 0);
  EXPECT_EQ(call("stop_timer", R"({"id":")" + test_id(1).str() + "\"}").text, "null");
  EXPECT_EQ(timer_events(), (std::vector<std::string>{"timer-started 01", "timer-stopped 01"}));
  // An unreadable id and a missing id are refused with different messages, and both name the key.
  auto bad = call("start_timer", R"({"id":"not-a-uuid"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `id` for command `start_timer`: ", 0), 0u) << bad.text;
  EXPECT_NE(call("stop_timer", "{}").text.find("command stop_timer missing required key id"), std::string::npos);
}

TEST_F(Automation, VitalsCommands) {
  connect();
  // Before any vitals arrive all fields are zero, written with a decimal point.
  EXPECT_EQ(call("get_vitals", "{}").text,
            R"({"hp":0.0,"max_hp":0.0,"gp":0.0,"max_gp":0.0,"xp":0.0,"burden":0.0})");
  with_state([](AppState& s) {
    VitalsTrigger t;
    t.id = test_id(1);
    t.field = VitalsField::HP;
    t.comparison = Comparison::LessThan;
    // Fires below 20 percent: the simulated 10 of 100 is 10 percent, so the potion command goes
    // out.
    t.value = 20;
    t.is_percentage = true;
    t.enabled = true;
    t.actions = {action::SendCommand{"quaff potion"}};
    s.vitals_engine.load({t});
    // Set by hand because the simulated call carries no xp; the later answer must still show 77.
    s.vitals_engine.state.xp = 77;
  });
  // The arguments are in camel case (maxHp), while get_vitals answers in snake case (max_hp).
  EXPECT_EQ(call("evaluate_simulated_vitals", R"({"hp":10,"maxHp":100,"gp":0,"maxGp":0})").text, "null");
  ASSERT_TRUE(eventually([&] { return server_lines(server).size() >= 1; }));
  EXPECT_EQ(server_texts(server), std::vector<std::string>{"quaff potion"});
  EXPECT_EQ(call("get_vitals", "{}").text,
            R"({"hp":10.0,"max_hp":100.0,"gp":0.0,"max_gp":0.0,"xp":77.0,"burden":0.0})");
  // Simulated values change the stored state and fire triggers, but send the page no
  // vitals-update.
  EXPECT_TRUE(payloads("vitals-update").empty());
  // A number given as a string is refused, not converted.
  auto bad = call("evaluate_simulated_vitals", R"({"hp":"10","maxHp":100,"gp":0,"maxGp":0})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `hp` for command `evaluate_simulated_vitals`: ", 0), 0u) << bad.text;
  EXPECT_EQ(call("get_vitals", "{}").text,
            R"({"hp":10.0,"max_hp":100.0,"gp":0.0,"max_gp":0.0,"xp":77.0,"burden":0.0})")
      << "a refused call changes nothing";
}

// Each case sends a whole alias definition with the input, so nothing has to be loaded into the
// alias engine first.
TEST_F(Automation, PreviewAlias) {
  auto preview = [&](const std::string& alias, const std::string& input) {
    Json args = {{"aliasDef", Json::parse(alias)}, {"input", input}};
    return call("preview_alias", args.dump());
  };
  const std::string id = test_id(1).str();
  // Builds the JSON of a keyword alias by hand; the pattern and expansion are inserted unescaped,
  // so they must hold no quotes or backslashes.
  auto kw = [&](const std::string& pattern, const std::string& expansion, bool enabled = true) {
    return R"({"id":")" + id + R"(","name":"n","pattern":")" + pattern + R"(","is_regex":false,"expansion":")" +
           expansion + R"(","group":"","enabled":)" + (enabled ? "true" : "false") + R"(,"sort_order":0})";
  };
  // The input is split at ";" and each part is matched without regard to case. Words after the
  // keyword go to the last command of the expansion, so "KB orc" gives "kill bandits" and "loot
  // orc".
  EXPECT_EQ(preview(kw("kb", "kill bandits;loot"), "kb;KB orc;look").text,
            R"(["kill bandits","loot","kill bandits","loot orc","look"])");
  EXPECT_EQ(preview(kw("kb", "kb2"), "kb").text, R"(["kb2"])") << "one level only";
  EXPECT_EQ(preview(kw("kb", "x"), "").text, "[]");
  // A disabled alias leaves the input as typed.
  EXPECT_EQ(preview(kw("kb", "x", false), "kb").text, R"(["kb"])");
  // The doubled backslash is JSON escaping, so the pattern holds \w. It is anchored at both ends,
  // so the match shows that the spaces around "l ring" were removed first.
  EXPECT_EQ(preview(R"({"id":")" + id +
                        R"(","name":"n","pattern":"^l (\\w+)$","is_regex":true,"expansion":"look at $1 in pack","group":"","enabled":true,"sort_order":0})",
                    "  l ring ")
                .text,
            R"(["look at ring in pack"])");
  auto missing = call("preview_alias", R"({"input":"x"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("command preview_alias missing required key aliasDef"), std::string::npos);
  // A definition that is present but lacks fields counts as an invalid argument, not as a missing
  // key.
  auto bad = call("preview_alias", R"({"aliasDef":{"id":")" + id + R"("},"input":"x"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `aliasDef` for command `preview_alias`: ", 0), 0u) << bad.text;
}

TEST_F(Automation, ReadSoundFile) {
  brimble::testing::TempDir dir;
  // Creates the file and returns its path, so a table entry can make its own file.
  auto put = [&](const std::string& name, const std::string& bytes) {
    brimble::testing::write_file(dir / name, bytes);
    return (dir / name).string();
  };
  auto read = [&](const std::string& path) { return call("read_sound_file", Json{{"path", path}}.dump()); };
  // The three bytes "abc" are YWJj in base64. The type comes from the last extension alone, in any
  // case, and .m4a shares audio/aac with .aac.
  struct Case {
    const char* name;
    const char* answer;
  } cases[] = {
      {"a.MP3", R"("data:audio/mpeg;base64,YWJj")"}, {"a.FLAC", R"("data:audio/flac;base64,YWJj")"},
      {"a.M4A", R"("data:audio/aac;base64,YWJj")"},  {"a.aac", R"("data:audio/aac;base64,YWJj")"},
      {"a.ogg", R"("data:audio/ogg;base64,YWJj")"},  {"a.tar.flac", R"("data:audio/flac;base64,YWJj")"},
      {"a.wav", R"("data:audio/wav;base64,YWJj")"},
  };
  for (auto& c : cases) EXPECT_EQ(read(put(c.name, "abc")).text, c.answer) << c.name;
  // An empty file is a valid answer with no data after the comma.
  EXPECT_EQ(read(put("empty.wav", "")).text, R"("data:audio/wav;base64,")");

  const std::string prefix = "Failed to read sound file: ";
  // The directory and the pipe have accepted extensions, so they pass the name check and test the
  // check of the file type. Opening a pipe that has no writer can block, so it must be refused
  // without waiting for data.
  std::filesystem::create_directories(dir / "folder.wav");
  ::mkfifo((dir / "pipe.ogg").c_str(), 0600);
  put("big.mp3", "");
  // Sets the size without writing the data from the test; one MiB over the limit is enough to be
  // refused.
  std::filesystem::resize_file(dir / "big.mp3", 65ull << 20);
  // The first five fail on the name alone. ".ogg" counts as a file name without an extension, and
  // "dot." has an extension that is just a dot.
  struct Refusal {
    std::string path;
    const char* reason;
  } refusals[] = {
      {put("profile.json", "{}"), "not a sound file (.wav, .mp3, .ogg, .flac, .aac or .m4a)"},
      {put("noextension", "abc"), "not a sound file (.wav, .mp3, .ogg, .flac, .aac or .m4a)"},
      {put(".ogg", "abc"), "not a sound file (.wav, .mp3, .ogg, .flac, .aac or .m4a)"},
      {put("a.opus", "abc"), "not a sound file (.wav, .mp3, .ogg, .flac, .aac or .m4a)"},
      {put("dot.", "abc"), "not a sound file (.wav, .mp3, .ogg, .flac, .aac or .m4a)"},
      {(dir / "folder.wav").string(), "Is a directory"},
      {(dir / "pipe.ogg").string(), "not a regular file"},
      {(dir / "big.mp3").string(), "larger than 64 MiB"},
      {(dir / "missing.wav").string(), "No such file or directory"},
  };
  for (auto& r : refusals) {
    auto got = read(r.path);
    EXPECT_FALSE(got.ok) << r.path;
    EXPECT_EQ(got.text, prefix + r.reason) << r.path;
  }
  // The same file at exactly 64 MiB is accepted, so the limit is inclusive.
  std::filesystem::resize_file(dir / "big.mp3", 64ull << 20);
  auto at_limit = read((dir / "big.mp3").string());
  EXPECT_TRUE(at_limit.ok);
  // 67108864 bytes are 22369621 groups of three with one byte left over. Each group becomes 4
  // characters and the leftover byte a padded group of 4, giving 89478488 after the prefix; both
  // JSON quotes are counted in the prefix text.
  EXPECT_EQ(at_limit.text.size(), std::string(R"("data:audio/mpeg;base64,")").size() + (64ull << 20) / 3 * 4 + 4);
}

// An app on four workers with `triggers` loaded, connected to a game that sends `text`.
struct TriggeredGame {
  // Declared before app, which refers to it, so it is destroyed after app.
  brimble::testing::FakeShell shell;
  App app{shell, 4};
  FakeGameServer server;
  bool connected = false;

  TriggeredGame(std::vector<Trigger> triggers, const std::string& text) {
    app.state = std::make_shared<AppStateHolder>();
    // Triggers and script are set before connecting, because the game may send its text as soon as
    // the connection stands.
    app.state->state.trigger_engine.load(std::move(triggers));
    server.set_script({FakeGameServer::Step::send(text)});
    auto r = run_on(app.runtime(), telnet::connect_session(app, app.state, "127.0.0.1", server.port()));
    // Kept as a flag for the tests to assert on, since the constructor has no result to return.
    connected = static_cast<bool>(r);
  }
  ~TriggeredGame() {
    // Disconnecting runs on the app's runtime, so it has to finish before stop(); the state is
    // released once the workers have stopped.
    run_on(app.runtime(), telnet::disconnect_session(app, app.state));
    app.stop();
    app.state.reset();
  }
};

// The Highlight action is what the order tests need: each matching line produces a
// "trigger-matches" event.
Trigger highlight_trigger(int n, std::string pattern) {
  Trigger t;
  t.id = test_id(n);
  t.pattern = std::move(pattern);
  t.enabled = true;
  t.actions = {action::Highlight{"#ff0000", std::nullopt, true, false, true}};
  return t;
}

// Many lines from the game that each fire a trigger, on four workers: the page must get
// every line's "mud-output" before its "trigger-matches", or its highlight is lost.
TEST(LineOrder, MudOutputComesBeforeItsTriggerMatches) {
  constexpr std::uint64_t kLines = 10000;
  std::string text;
  for (std::uint64_t i = 1; i <= kLines; ++i) text += "line " + std::to_string(i) + "\r\n";
  TriggeredGame game({highlight_trigger(1, "line")}, text);
  ASSERT_TRUE(game.connected);
  auto& shell = game.shell;
  // Adds the comparison result as 0 or 1, over a fresh look at the events each time it is polled.
  auto count = [&] {
    std::size_t n = 0;
    for (auto& [name, _] : shell.events()) n += name == "trigger-matches";
    return n;
  };
  ASSERT_TRUE(eventually([&] { return count() == kLines; }, 60s)) << count();
  std::unordered_map<std::uint64_t, std::size_t> output_at;
  // One snapshot, so the positions stay valid while the loop runs.
  auto events = shell.events();
  std::size_t checked = 0;
  for (std::size_t k = 0; k < events.size(); ++k) {
    if (events[k].first != "mud-output" && events[k].first != "trigger-matches") continue;
    auto j = Json::parse(events[k].second);
    if (!j.contains("line_id")) continue;
    std::uint64_t line = j["line_id"];
    if (events[k].first == "mud-output") {
      output_at[line] = k;
    } else {
      // Events are walked in the order they were emitted, so a line already in the map had its
      // output earlier.
      ASSERT_TRUE(output_at.count(line)) << "trigger-matches of line " << line << " before its mud-output";
      ++checked;
    }
  }
  // Guards against a pass without evidence: events skipped for lack of a line_id would leave this
  // count short.
  EXPECT_EQ(checked, kLines);
}

// Lines that only paint alternate with lines whose trigger shows a message: the page gets
// each line's highlights and messages in the order of the lines, every message before its
// own line's highlights.
TEST(LineOrder, HighlightsAndMessagesKeepTheOrderOfTheLines) {
  Trigger say = highlight_trigger(2, "say");
  // Replaces the highlight, so this trigger only shows a message; its lines still produce a
  // "trigger-matches" event.
  say.actions = {action::LocalMessage{"said"}};
  constexpr std::uint64_t kLines = 4000;
  std::string text;
  std::vector<std::string> want;
  for (std::uint64_t i = 1; i <= kLines; ++i) {
    text += (i % 2 ? "paint " : "say ") + std::to_string(i) + "\r\n";
    if (i % 2 == 0) want.push_back("said");
    want.push_back(std::to_string(i));
  }
  TriggeredGame game({highlight_trigger(1, "paint"), say}, text);
  ASSERT_TRUE(game.connected);
  auto& shell = game.shell;
  // Merges both kinds of event into one list in arrival order, so a swap between a message and a
  // highlight shows up as a difference.
  auto seen = [&] {
    std::vector<std::string> out;
    for (auto& [name, payload] : shell.events()) {
      if (name == "local-message") out.push_back(Json::parse(payload).get<std::string>());
      if (name == "trigger-matches") out.push_back(std::to_string(Json::parse(payload)["line_id"].get<std::uint64_t>()));
    }
    return out;
  };
  // Waits for the count first; comparing earlier would fail on a list that is still growing.
  ASSERT_TRUE(eventually([&] { return seen().size() == want.size(); }, 60s)) << seen().size();
  EXPECT_EQ(seen(), want);
}

}  // namespace
}  // namespace brimble
