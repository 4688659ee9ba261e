// The road of command lists against fake servers: a list goes to the connection it was
// started for only, game text stays one command whatever aliases it passes, a walk starts
// wherever a command of the player's own enters, and the commands fired by consecutive
// lines keep the order of the lines.
#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "../support/aliases.hpp"
#include "lib/actions.hpp"
#include "support.hpp"
#include "telnet/command_pipeline.hpp"
#include "telnet/session.hpp"
#include "trigger/trigger.hpp"
#include "vitals/vitals.hpp"

namespace brimble::telnet {
namespace {

using brimble::testing::alias;
using brimble::testing::eventually;
using brimble::testing::FakeGameServer;
using brimble::testing::server_texts;
using brimble::testing::SessionFixture;
using brimble::testing::Step;
using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

Trigger trigger(std::string pattern, std::string command, std::uint64_t delay_ms = 0) {
  Trigger t;
  t.id = Uuid::random_v4();
  t.name = pattern;
  t.pattern = std::move(pattern);
  t.is_regex = true;
  t.enabled = true;
  t.actions = {action::SendCommand{std::move(command)}};
  t.response_delay_enabled = delay_ms > 0;
  t.response_delay_min_ms = t.response_delay_max_ms = delay_ms;
  return t;
}

class CommandRoad : public SessionFixture {
 protected:
  CommandRoad() { action_hooks().send_command = send_command_action; }

  void connect(const FakeGameServer& server) {
    auto r = run(connect_session(app, app.state, "127.0.0.1", server.port()));
    ASSERT_TRUE(r) << r.error();
  }
  // The profile's automation and its delay between the commands of one expansion.
  void profile(std::vector<Trigger> triggers, std::vector<Alias> aliases, std::uint64_t delay_ms = 0) {
    with_state([&](AppState& s) {
      s.trigger_engine.load(std::move(triggers));
      s.alias_engine.load(std::move(aliases));
      s.active_profile.emplace();
      s.active_profile->inter_command_delay_ms = delay_ms;
      s.settings.speedwalk_delay_ms = 0;
    });
  }
  // The commands reported as sent since the `from`th event.
  Texts sent(std::size_t from = 0) {
    Texts out;
    auto all = shell.events();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].first == "command-sent") out.push_back(nlohmann::json::parse(all[i].second).get<std::string>());
    return out;
  }
  bool walk_finished(std::size_t walks) {
    return eventually([&] {
      std::size_t done = 0;
      for (auto& p : payloads("speedwalk-progress")) {
        auto j = nlohmann::json::parse(p);
        done += j["finished"].get<bool>() || j["cancelled"].get<bool>();
      }
      return done >= walks;
    });
  }
};

// A list waiting between its commands when the player connects elsewhere ends there:
// nothing of it reaches the new game, nothing more is reported as sent.
TEST_F(CommandRoad, AListEndsWhenAnotherConnectionTakesItsPlace) {
  const std::string vitals = "\xff\xfa\xc9" "char.vitals {\"hp\":5}" "\xff\xf0";
  struct Case {
    const char* what;
    std::string a_sends;
    std::vector<Trigger> triggers;
    std::vector<VitalsTrigger> vitals;
    const char* typed;  // typed on A once its line arrived
    Texts a_gets;
  } cases[] = {
      {"a trigger's response delay", "first A\r\n", {trigger("^first (\\w)", "reply $1", 500)}, {}, nullptr, {}},
      {"a typed alias's delay", "hello\r\n", {}, {}, "two", {"one"}},
      {"a vitals trigger's commands", vitals, {}, {VitalsTrigger{}}, nullptr, {"one"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t from = shell.events().size();
    const std::size_t lines = payloads("mud-output").size();
    if (!c.vitals.empty()) {
      c.vitals[0].id = Uuid::random_v4();
      c.vitals[0].value = 50;
      c.vitals[0].enabled = true;
      c.vitals[0].actions = {action::SendCommand{"two"}};
    }
    profile(c.triggers, {alias(1, "two", "one;two2")}, 500);
    with_state([&](AppState& s) { s.vitals_engine.load(c.vitals); });
    FakeGameServer a, b;
    a.set_script({Step::send(c.a_sends)});
    connect(a);
    ASSERT_TRUE(eventually([&] { return payloads("mud-output").size() > lines; }));
    std::future<Result<void>> typed;
    if (c.typed) typed = asio::co_spawn(app.runtime(), send_command(app, app.state, c.typed), asio::use_future);
    ASSERT_TRUE(eventually([&] { return server_texts(a).size() >= c.a_gets.size(); }));
    connect(b);
    if (typed.valid()) ASSERT_EQ(typed.wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(server_texts(b), Texts{});
    EXPECT_EQ(server_texts(a), c.a_gets);
    EXPECT_EQ(sent(from), c.a_gets);
    run(disconnect_session(app, app.state));
  }
}

TEST_F(CommandRoad, AConnectionsEndCutsTheWaitsOfItsListsShort) {
  auto end = std::make_shared<ConnectionEnd>();
  auto waiting = asio::co_spawn(app.runtime(), end->sleep(3'600'000), asio::use_future);
  std::this_thread::sleep_for(50ms);
  end->end();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(run(end->sleep(3'600'000))) << "a wait after the end ends at once";
  EXPECT_TRUE(run(ConnectionEnd().sleep(1)));
}

// Whatever aliases a trigger's command passes, the game's text in it is one command, not
// an alias and not a walk; an alias matching the player's own words still applies to it.
TEST_F(CommandRoad, GameTextStaysOneCommandThroughAliases) {
  profile({trigger("^Joe says: (.*)$", "rep $1"), trigger("^Ann says: (.*)$", "say2 $1"),
           trigger("^(\\w+) arrives\\.$", "greet $1"), trigger("^Go: (.*)$", "$1"),
           trigger("^Relay: (.*)$", "relay $1")},
          {alias(1, "rep", "say"), alias(2, "say2", "say $*"), alias(3, "^greet (\\w+)$", "say hello $1", true),
           alias(4, "gohome", "#walk 2n"), alias(5, "relay", "rep $*;nod")});
  FakeGameServer server;
  server.set_script({Step::send("Joe says: hi;quit\r\nAnn says: yo;drop all\r\nBob arrives.\r\n"
                                "Go: #walk 3n\r\nGo: gohome\r\nGo: $1 \\;x $*\r\nRelay: a;b c\r\n")});
  connect(server);
  const Texts expect = {"say hi;quit", "say yo;drop all", "say hello Bob", "#walk 3n", "gohome", "$1 \\;x $*",
                        "say a;b c", "nod"};
  ASSERT_TRUE(eventually([&] { return server_texts(server).size() >= expect.size(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_texts(server), expect);
  EXPECT_EQ(sent(), expect);
  EXPECT_TRUE(payloads("speedwalk-progress").empty());
  run(disconnect_session(app, app.state));
}

// "#walk" works wherever a command of the player's own enters: after a ";", from an
// alias, from a trigger's or timer's SendCommand, and a trigger can cancel a walk.
TEST_F(CommandRoad, AWalkStartsWhereverThePlayersOwnCommandEnters) {
  profile({trigger("^You can't go that way\\.$", "#walkcancel")}, {alias(1, "gohome", "#walk 2n")});
  FakeGameServer server;
  server.set_script({Step::wait_for("w\r\n"), Step::send("You can't go that way.\r\n")});
  connect(server);
  run(send_command(app, app.state, "look;#walk 2e"));
  ASSERT_TRUE(walk_finished(1));
  run(send_command(app, app.state, "gohome"));
  ASSERT_TRUE(walk_finished(2));
  run(execute_actions(app, {action::SendCommand{"#sw 2s"}}));
  ASSERT_TRUE(walk_finished(3));
  ASSERT_TRUE(eventually([&] { return server_texts(server).size() >= 7; }));
  EXPECT_EQ(server_texts(server), (Texts{"look", "e", "e", "n", "n", "s", "s"}));
  EXPECT_EQ(sent(), Texts{"look"}) << "steps are not reported as sent commands";

  with_state([](AppState& s) { s.settings.speedwalk_delay_ms = 300; });
  run(send_command(app, app.state, "#walk 9w"));
  ASSERT_TRUE(walk_finished(4));
  auto last = nlohmann::json::parse(payloads("speedwalk-progress").back());
  EXPECT_TRUE(last["cancelled"].get<bool>());
  EXPECT_LT(last["current_step"].get<int>(), 9);
  run(disconnect_session(app, app.state));
}

// Every line fires its own trigger; their commands reach the game in the order of the lines.
// Lines handled side by side swap now and then, so the game is played a few times.
TEST_F(CommandRoad, CommandsFiredByConsecutiveLinesKeepTheirOrder) {
  profile({trigger("^L(\\d+)$", "c$1")}, {});
  std::string lines;
  Texts expect;
  for (int n = 1; n <= 400; ++n) {
    lines += "L" + std::to_string(n) + "\r\n";
    expect.push_back("c" + std::to_string(n));
  }
  for (int round = 0; round < 10; ++round) {
    FakeGameServer server;
    server.set_script({Step::send(lines)});
    connect(server);
    ASSERT_TRUE(eventually([&] { return server_texts(server).size() >= expect.size(); }, 30s));
    ASSERT_EQ(server_texts(server), expect) << "round " << round;
    run(disconnect_session(app, app.state));
  }
}

}  // namespace
}  // namespace brimble::telnet
