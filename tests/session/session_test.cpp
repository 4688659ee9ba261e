// connect and disconnect against the fake server, the event sink and its short tasks.
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "../support/aliases.hpp"
#include "lib/actions.hpp"
#include "support.hpp"
#include "telnet/command_pipeline.hpp"
#include "speedwalk/walk.hpp"
#include "telnet/command_pipeline.hpp"
#include "telnet/session.hpp"
#include "trigger/trigger.hpp"
#include "vitals/vitals.hpp"

namespace brimble::telnet {
namespace {

using brimble::testing::eventually;
using brimble::testing::FakeGameServer;
using brimble::testing::server_texts;
using brimble::testing::SessionFixture;
using brimble::testing::Step;
using nlohmann::json;
using namespace std::chrono_literals;

// Telnet framing: IAC SB with option 201 (GMCP) opens a message and IAC SE closes it. Keep the
// name and the body in separate literals: in "\xc9char" the c would be read as one more hex digit
// of the escape.
const std::string kGmcp = "\xff\xfa\xc9";
const std::string kSe = "\xff\xf0";

using Events = std::vector<std::pair<std::string, std::string>>;

// Tests here call the session functions directly instead of going through the command table. What
// the page would see is read from the shell's recorded events, and what the server saw from the
// fake server.
class Session : public SessionFixture {
 protected:
  // What a page that starts now is told when it first listens to `event`.
  Events told(std::string_view event) {
    // The shell records in one growing list, so the answer is whatever was added after this point.
    // An event that a live connection raises in the meantime would be counted too; call this when
    // the connection is quiet.
    const std::size_t before = shell.events().size();
    tell_new_page(app, *app.state, event);
    auto all = shell.events();
    return Events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
  Result<void> connect(std::uint16_t port, const std::string& host = "127.0.0.1") {
    return run(connect_session(app, app.state, host, port));
  }
  std::vector<std::string> statuses() { return payloads("mud-status"); }
  bool connected() {
    bool yes = false;
    with_state([&](AppState& s) { yes = s.connection.has_value(); });
    return yes;
  }
};

TEST_F(Session, ConnectReceivesStyledLinesAndDisconnectEndsQuietly) {
  FakeGameServer server;
  // The prompt has no line end, so it cannot be reported as a finished line and comes out only
  // after a pause.
  server.set_script({Step::send("\x1b[31mred\x1b[0m plain\r\nprompt> ")});
  auto r = connect(server.port());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(statuses(), std::vector<std::string>{"\"connected\""});
  EXPECT_TRUE(connected());

  ASSERT_TRUE(wait_payloads("mud-output", 2)) << "the line and, half a second later, the prompt";
  auto out = payloads("mud-output");
  auto line = json::parse(out[0]);
  EXPECT_EQ(line["type"], "line");
  // Ids start at 1 for a connection, and the unfinished prompt takes one as well, 2 here.
  EXPECT_EQ(line["line_id"], 1);
  ASSERT_EQ(line["segments"].size(), 2u);
  EXPECT_EQ(line["segments"][0]["text"], "red");
  EXPECT_EQ(line["segments"][0]["fg"], "#aa0000");
  EXPECT_EQ(line["segments"][1]["text"], " plain");
  // After the reset the colour is null, not some default colour, so a page can tell "unset" from a
  // colour the server chose.
  EXPECT_TRUE(line["segments"][1]["fg"].is_null());
  EXPECT_EQ(json::parse(out[1])["segments"][0]["text"], "prompt> ");
  EXPECT_EQ(json::parse(out[1])["line_id"], 2);

  // A walk is planted in the state without being run, to see that the disconnect clears it along
  // with the connection.
  with_state([](AppState& s) { s.speedwalk = SpeedwalkState{{"n"}, 0, false, 99}; });
  run(disconnect_session(app, app.state));
  // End of file at the server proves that the socket was really closed, not just dropped from the
  // state.
  EXPECT_TRUE(server.wait_for_eof());
  EXPECT_FALSE(connected());
  with_state([](AppState& s) { EXPECT_FALSE(s.speedwalk.has_value()); });
  // An event that must not come cannot be waited for. The pause gives the reader of the closed
  // socket time to end, which is when a wrong "connection-lost" would appear.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"\"connected\"", "\"disconnected\""})) << "no connection-lost";

  // Without a connection it still reports.
  run(disconnect_session(app, app.state));
  EXPECT_EQ(statuses().back(), "\"disconnected\"");
}

// The old connection is reported gone as by a disconnect, before anything of the new one.
TEST_F(Session, ReconnectReportsTheOldConnectionDisconnectedAndCountsLinesAfresh) {
  FakeGameServer server;
  server.set_script({Step::send("hello\r\nagain\r\n")});
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("mud-output", 2));
  // The index the next event will get. Both lines have arrived and the server stays silent after
  // them, so what lands here comes from the second connect.
  const std::size_t first = shell.events().size();
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("mud-output", 4));
  auto out = payloads("mud-output");
  // Each client of the fake server is played the same script, so outputs 2 and 3 are the new
  // connection's two lines, numbered from 1 again.
  EXPECT_EQ(json::parse(out[2])["line_id"], 1);
  EXPECT_EQ(json::parse(out[3])["line_id"], 2);
  EXPECT_EQ(server.clients(), 2u);
  // Time for a late "connection-lost" of the replaced connection to show up, if there were one.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"\"connected\"", "\"disconnected\"", "\"connected\""}));
  auto events = shell.events();
  ASSERT_GT(events.size(), first);
  EXPECT_EQ(events[first], (std::pair<std::string, std::string>{"mud-status", "\"disconnected\""}));
  EXPECT_TRUE(connected());
  run(disconnect_session(app, app.state));
}

// Both connections' first lines have id 1: a delayed highlight of the first connection's
// line must not reach the page once the second is up, where it would paint the other line.
TEST_F(Session, ADelayedHighlightOfAnEarlierConnectionIsDropped) {
  with_state([](AppState& s) {
    Trigger t;
    t.id = Uuid::random_v4();
    t.pattern = "first \\w";
    t.is_regex = true;
    t.enabled = true;
    t.response_delay_enabled = true;
    // Equal bounds fix the delay at 400 ms, so the match of the earlier line falls due before that
    // of the later one.
    t.response_delay_min_ms = t.response_delay_max_ms = 400;
    s.trigger_engine.load({t});
  });
  FakeGameServer a;
  a.set_script({Step::send("first A\r\n")});
  FakeGameServer b;
  b.set_script({Step::send("first B\r\n")});
  ASSERT_TRUE(connect(a.port()));
  ASSERT_TRUE(wait_payloads("mud-output", 1));
  // Must happen within the 400 ms of the first line's delay; after that its highlight would have
  // gone out properly, to its own connection.
  ASSERT_TRUE(connect(b.port()));
  ASSERT_TRUE(wait_payloads("trigger-matches", 1));
  // The first line's task started earlier with the same delay: it is done by now.
  auto matches = payloads("trigger-matches");
  ASSERT_EQ(matches.size(), 1u);
  auto m = json::parse(matches[0]);
  EXPECT_EQ(m["line_id"], 1);
  // The id alone proves nothing, as it is 1 on both connections; the matched text tells them
  // apart.
  EXPECT_EQ(m["results"][0]["matched_text"], "first B");
  run(disconnect_session(app, app.state));
}

TEST_F(Session, AFailedConnectLeavesNothing) {
  auto r = connect(brimble::testing::unused_port());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(connected());
  std::this_thread::sleep_for(100ms);
  // Not even a status: without an earlier connection there is nothing to report as gone.
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(Session, ServerCloseCleansUpAndReportsConnectionLost) {
  FakeGameServer server;
  // The server closes on the first step of the walk. With 5000 ms between steps, two of the three
  // are still to come at that moment.
  server.set_script({Step::send("bye\r\n"), Step::wait_for("n\r\n"), Step::close()});
  with_state([](AppState& s) { s.settings.speedwalk_delay_ms = 5000; });
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("mud-output", 1));
  auto w = run(start_speedwalk(app, app.state, "3n"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(wait_payloads("mud-status", 2));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"\"connected\"", "\"connection-lost\""}));
  EXPECT_FALSE(connected());
  with_state([](AppState& s) { EXPECT_FALSE(s.speedwalk.has_value()); });
  // One step, one report. A walk that outlived its connection would go on to a second.
  EXPECT_EQ(payloads("speedwalk-progress").size(), 1u) << "the walk ended with the connection";
}

// Neither connection is ever opened; the task is run by hand with the identity of the one that was
// lost. This stands for a cleanup that gets its turn only after a newer connection has taken the
// place in the state.
TEST_F(Session, LostConnectionTaskLeavesANewerConnectionAlone) {
  TelnetConnection lost(app.runtime().get_executor());
  TelnetConnection newer(app.runtime().get_executor());
  with_state([&](AppState& s) {
    s.connection = newer;
    s.speedwalk = SpeedwalkState{{"n"}, 0, false, 7};
  });
  // `lost` is not the connection in the state, so the task must leave connection and walk alone
  // and report nothing.
  run(lost_connection_task(app, app.state, lost.inner));
  with_state([](AppState& s) {
    EXPECT_TRUE(s.connection.has_value());
    EXPECT_TRUE(s.speedwalk.has_value());
  });
  EXPECT_TRUE(statuses().empty());

  // Its own connection, or none at all, is cleaned up.
  run(lost_connection_task(app, app.state, newer.inner));
  with_state([](AppState& s) {
    EXPECT_FALSE(s.connection.has_value());
    EXPECT_FALSE(s.speedwalk.has_value());
  });
  run(lost_connection_task(app, app.state, lost.inner));
  // One report from the run for `newer` and one from the run that found no connection at all; the
  // first run gave none.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"\"connection-lost\"", "\"connection-lost\""}));
}

// A page that starts during a connection is told what the first page learned from the
// connection's events: open, the server doing the echo, MXP on; nothing once it is gone.
TEST_F(Session, ANewPageIsToldTheOpenConnectionsState) {
  const Events connected{{"mud-status", "\"connected\""}};
  const Events connected_mxp{{"mud-status", "\"connected\""}, {"mud-status", "\"mxp-enabled\""}};
  const Events echo{{"echo-mode", "true"}};
  EXPECT_EQ(told("mud-status"), Events{}) << "nothing is open";

  FakeGameServer server;
  // The negotiation is IAC WILL ECHO (option 1) with the password prompt, then IAC WONT ECHO and
  // IAC WILL for option 91, MXP. The waits in between hold each state still long enough to ask
  // what a new page is told.
  server.set_script({Step::send("Welcome\r\nPassword: \xff\xfb\x01"), Step::wait_for("se;cret\r\n"),
                     Step::send("\xff\xfc\x01\xff\xfb\x5b"), Step::wait_for("look\r\n"), Step::close()});
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("echo-mode", 1));
  EXPECT_EQ(told("mud-status"), connected);
  EXPECT_EQ(told("echo-mode"), echo);
  // Only state is told again; lines already shown are not replayed.
  EXPECT_EQ(told("mud-output"), Events{});

  // The script goes on only when "se;cret" arrives in one piece, so this also checks that the
  // hidden text is not split at its semicolon.
  ASSERT_TRUE(run(send_command(app, app.state, "se;cret", true)));
  // (What the page is told here goes to the same shell as the connection's own events.)
  ASSERT_TRUE(eventually([&] { return payloads("echo-mode").back() == "false"; }));
  // Looks at the last status rather than at a count, since the earlier questions have added events
  // of their own to the same list.
  ASSERT_TRUE(eventually([&] { return statuses().back() == "\"mxp-enabled\""; }));
  EXPECT_EQ(told("mud-status"), connected_mxp);
  // Echo off is what a page assumes from the start, so there is nothing to tell.
  EXPECT_EQ(told("echo-mode"), Events{});

  // The server ends it: from its "connection-lost" on, nothing is open.
  ASSERT_TRUE(run(send_command(app, app.state, "look")));
  ASSERT_TRUE(eventually([&] { return statuses().back() == "\"connection-lost\""; }));
  EXPECT_EQ(told("mud-status"), Events{});
  EXPECT_EQ(told("echo-mode"), Events{});
}

// A connect that ends a live connection and then fails: the open page was told it is gone,
// and a page that starts later is told nothing is open.
TEST_F(Session, AConnectThatEndsALiveConnectionAndFailsReportsItDisconnected) {
  FakeGameServer server;
  server.set_script({Step::send("Password: \xff\xfb\x01")});
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("echo-mode", 1));
  // The old connection is given up before the new one is known to succeed, so this failure leaves
  // no connection at all.
  ASSERT_FALSE(connect(brimble::testing::unused_port()));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"\"connected\"", "\"disconnected\""}));
  EXPECT_FALSE(connected());
  EXPECT_EQ(told("mud-status"), Events{});
  // The first server had switched the echo on; that knowledge must go with its connection, or a
  // new page would go on hiding what is typed.
  EXPECT_EQ(told("echo-mode"), Events{});

  // A new connection starts with nothing learned of the old one.
  FakeGameServer next;
  next.set_script({Step::send("Hello\r\n")});
  ASSERT_TRUE(connect(next.port()));
  EXPECT_EQ(told("mud-status"), (Events{{"mud-status", "\"connected\""}}));
  EXPECT_EQ(told("echo-mode"), Events{});
  run(disconnect_session(app, app.state));
  EXPECT_EQ(told("mud-status"), Events{});
}

TEST_F(Session, SinkForwardsTelnetEventsAndRunsTheVitalsTask) {
  FakeGameServer server;
  // Five messages: echo on and off around a prompt, vitals with mixed types, the same name in
  // capitals, the offer of MXP, and vitals that are not JSON.
  server.set_script({Step::send("\xff\xfb\x01pw: \xff\xfc\x01"),
                     Step::send(kGmcp + R"(char.vitals {"hp":"12","maxhp":20,"gp":"x","xp":true})" + kSe),
                     Step::send(kGmcp + R"(Char.Vitals {"hp":99})" + kSe), Step::send("\xff\xfb\x5b"),
                     Step::send(kGmcp + "char.vitals not json" + kSe)});
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("mud-status", 2));
  // Waited for apart from the statuses, because the vitals are handled in a task of their own and
  // may be reported later.
  ASSERT_TRUE(wait_payloads("vitals-update", 2));
  EXPECT_EQ(payloads("echo-mode"), (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"\"connected\"", "\"mxp-enabled\""}));
  auto vitals = payloads("vitals-update");
  // The message that is not JSON changes no value but is still reported, so both updates carry the
  // same numbers.
  ASSERT_EQ(vitals.size(), 2u) << "one per char.vitals message, none for Char.Vitals";
  for (auto& v : vitals) {
    auto j = json::parse(v);
    EXPECT_EQ(j["hp"], 12);
    EXPECT_EQ(j["max_hp"], 20);
    // A numeric string such as "12" is read; "x" and true are not numbers and leave the initial 0.
    EXPECT_EQ(j["gp"], 0);
    EXPECT_EQ(j["xp"], 0);
  }
  std::vector<std::string> modules;
  for (auto& p : payloads("mud-output")) {
    auto j = json::parse(p);
    if (j["type"] == "gmcp") modules.push_back(j["module"]);
  }
  // The raw messages reach the page whatever their spelling or content; only the vitals task is
  // particular about the name.
  EXPECT_EQ(modules, (std::vector<std::string>{"char.vitals", "Char.Vitals", "char.vitals"}));
  run(disconnect_session(app, app.state));
}

TEST_F(Session, VitalsMessagesArrivingTogetherAreReportedOneByOneInOrder) {
  FakeGameServer server;
  std::string burst;
  // Sent in one piece, so several messages are likely to be waiting at once; separate tasks racing
  // for the state could then report them out of order.
  for (int hp = 1; hp <= 5; ++hp) burst += kGmcp + "char.vitals {\"hp\":" + std::to_string(hp) + "}" + kSe;
  server.set_script({Step::send(burst + "a line\r\n" + kGmcp + R"(char.vitals {"hp":6})" + kSe)});
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("vitals-update", 6));
  std::vector<int> hps;
  for (auto& v : payloads("vitals-update")) hps.push_back(json::parse(v)["hp"].get<int>());
  EXPECT_EQ(hps, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  run(disconnect_session(app, app.state));
}

// A trigger that sends `command` when hp is below `below`. The comparison is strict, so hp equal
// to the limit does not fire.
VitalsTrigger vitals_trigger(double below, std::string command) {
  VitalsTrigger t;
  t.id = Uuid::random_v4();
  t.field = VitalsField::HP;
  t.comparison = Comparison::LessThan;
  t.value = below;
  t.enabled = true;
  t.actions = {action::SendCommand{std::move(command)}};
  return t;
}

// A complete char.vitals message, framing included, so several can simply be strung together.
std::string vitals_message(int hp) { return kGmcp + "char.vitals {\"hp\":" + std::to_string(hp) + "}" + kSe; }

std::vector<int> reported_hps(const std::vector<std::string>& payloads) {
  std::vector<int> hps;
  for (auto& v : payloads) hps.push_back(json::parse(v)["hp"].get<int>());
  return hps;
}

// A fight: "heal" sends two commands an hour apart; while its second waits, every later
// message is reported and the next dip below the threshold sends its own first command.
TEST_F(Session, VitalsKeepComingWhileAnEarlierTriggersCommandsWaitOnTheDelay) {
  action_hooks().send_command = send_command_action;
  with_state([](AppState& s) {
    s.alias_engine.load({brimble::testing::alias(1, "heal", "cast heal;quaff")});
    s.active_profile.emplace();
    // One hour in milliseconds: the second command of an expansion never leaves while the test
    // runs.
    s.active_profile->inter_command_delay_ms = 3600000;
    s.vitals_engine.load({vitals_trigger(50, "heal")});
  });
  FakeGameServer server;
  // With the limit at 50, 10 and 20 fire while 80 and 90 do not. The pause lets the first "heal"
  // reach its wait before the second dip comes.
  server.set_script({Step::send(vitals_message(10) + vitals_message(80)), Step::delay(50ms),
                     Step::send(vitals_message(20) + vitals_message(90))});
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("vitals-update", 4));
  EXPECT_EQ(reported_hps(payloads("vitals-update")), (std::vector<int>{10, 80, 20, 90}));
  ASSERT_TRUE(eventually([&] { return server_texts(server).size() >= 2; }));
  // Each dip got as far as its own first command, and no "quaff" has been sent. Had the first run
  // blocked the task, the second "cast heal" would be missing.
  EXPECT_EQ(server_texts(server), (std::vector<std::string>{"cast heal", "cast heal"}));
  run(disconnect_session(app, app.state));
}

// While the state lock is held elsewhere a flood of vitals waits in a bounded queue: fewer
// reports than messages, still in order, the last one the latest values.
TEST_F(Session, VitalsWaitingForTheStateLockAreBoundedAndTheLatestIsReported) {
  // Four times the queue's bound, so that messages have to be folded together; the hp values 1 to
  // n show which ones were reported.
  const int n = static_cast<int>(4 * kMaxWaitingVitals);
  std::string burst;
  for (int hp = 1; hp <= n; ++hp) burst += vitals_message(hp);
  FakeGameServer server;
  server.set_script({Step::wait_for("go\r\n"), Step::send(burst)});
  ASSERT_TRUE(connect(server.port()));
  std::optional<TelnetConnection> conn;
  // Copied out now, because the state cannot be reached while the test holds its lock; "go" is
  // then sent on this copy directly.
  with_state([&](AppState& s) { conn = s.connection; });
  std::optional<AsyncMutex::Guard> held;
  // Tried again until it succeeds, since a task of the session may hold the lock for a moment. The
  // guard stays in `held` when the lambda returns.
  ASSERT_TRUE(eventually([&] { return (held = app.state->mutex.try_lock()).has_value(); }));
  run(conn->send("go"));
  // The raw messages reach the page without the state lock. Once n of them are there, the whole
  // burst has been read while the vitals could not move on.
  ASSERT_TRUE(wait_payloads("mud-output", static_cast<std::size_t>(n), 10000ms));
  held->unlock();
  // Folding may swallow the messages in between but not the last one, so the final report must
  // show hp = n.
  ASSERT_TRUE(eventually(
      [&] {
        auto all = payloads("vitals-update");
        return !all.empty() && json::parse(all.back())["hp"] == n;
      },
      10000ms));
  auto hps = reported_hps(payloads("vitals-update"));
  // Less than the 4 × kMaxWaitingVitals messages sent, so the check fails if none are folded, with
  // some room for those already taken from the queue.
  EXPECT_LE(hps.size(), 3 * kMaxWaitingVitals);
  // Sorted and without equal neighbours means strictly rising: nothing repeated, nothing out of
  // order.
  EXPECT_TRUE(std::is_sorted(hps.begin(), hps.end()) && std::adjacent_find(hps.begin(), hps.end()) == hps.end())
      << "in order, each once";
  with_state([&](AppState& s) { EXPECT_EQ(s.vitals_engine.state.hp, n); });
  run(disconnect_session(app, app.state));
}

// A message of the first connection still waiting when the second comes up is dropped:
// its values and its trigger's commands belong to the other character.
TEST_F(Session, VitalsOfAnEarlierConnectionAreDropped) {
  action_hooks().send_command = send_command_action;
  // The 7 sent below is under this limit, so if the message were applied it would send "flee" to
  // the second server.
  with_state([](AppState& s) { s.vitals_engine.load({vitals_trigger(50, "flee")}); });
  FakeGameServer a;
  a.set_script({Step::wait_for("go\r\n"), Step::send(vitals_message(7))});
  FakeGameServer b;
  ASSERT_TRUE(connect(a.port()));
  std::optional<TelnetConnection> first;
  // The copy keeps the first connection usable for "go" while the state is locked.
  with_state([&](AppState& s) { first = s.connection; });
  std::optional<AsyncMutex::Guard> held;
  ASSERT_TRUE(eventually([&] { return (held = app.state->mutex.try_lock()).has_value(); }));
  // The second connect waits for the lock before the first connection's message does.
  auto second = asio::co_spawn(app.runtime(), connect_session(app, app.state, "127.0.0.1", b.port()), asio::use_future);
  // A set `pending_connect` shows that the second connect is under way. It has its own mutex, so
  // it can be read while the test holds the state lock.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(app.state->connect_mutex);
    return app.state->pending_connect != nullptr;
  }));
  run(first->send("go"));
  // The raw message has reached the page, so the first connection has been read and its vitals are
  // now held up by the lock. Unlocking earlier could end that connection before the message came.
  ASSERT_TRUE(eventually([&] { return payloads("mud-output").size() == 1; }));
  held->unlock();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(second.get());
  // Still the initial value, not 7.
  with_state([](AppState& s) { EXPECT_EQ(s.vitals_engine.state.hp, 0); });
  // A marker: once "look" has arrived, the exact comparison below would show a "flee" sent ahead
  // of it.
  ASSERT_TRUE(run(send_command(app, app.state, "look")));
  ASSERT_TRUE(eventually([&] { return !server_texts(b).empty(); }));
  EXPECT_EQ(server_texts(b), std::vector<std::string>{"look"}) << "no flee";
  EXPECT_TRUE(payloads("vitals-update").empty());
  run(disconnect_session(app, app.state));
}

// The page gets the element with its menu; the triggers see the decoded text without tags.
TEST_F(Session, AnMxpLineReachesThePageAndTheTriggers) {
  with_state([](AppState& s) {
    Trigger t;
    t.id = Uuid::random_v4();
    // Matches only if the tags are gone and `&amp;` has been decoded by the time the triggers see
    // the line.
    t.pattern = "Exits: north & up";
    t.enabled = true;
    s.trigger_engine.load({t});
  });
  FakeGameServer server;
  // IAC WILL 91 offers MXP, and the script waits for the client's IAC DO 91. The tagged line is
  // therefore not sent before the client has agreed to read tags.
  server.set_script({Step::send("\xff\xfb\x5b"), Step::wait_for("\xff\xfd\x5b"),
                     Step::send("Exits: <exit>north</exit> &amp; <exit>up</exit>\r\n")});
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("trigger-matches", 1));
  auto out = payloads("mud-output");
  ASSERT_EQ(out.size(), 1u);
  auto segs = json::parse(out[0])["segments"];
  // "Exits: ", "north", " & " and "up": each element is a segment of its own, and so is the plain
  // text between them.
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[1]["interactable"],
            json::parse(R"({"kind":"exit","name":"north","menu":[{"label":"north","command":"north"}]})"));
  EXPECT_FALSE(segs[2].contains("interactable"));
  EXPECT_EQ(segs[2]["text"], " & ");
  EXPECT_EQ(json::parse(payloads("trigger-matches")[0])["results"][0]["matched_text"], "Exits: north & up");
  run(disconnect_session(app, app.state));
}

// A line whose triggers only paint it has its highlight handed to the page among the
// step's events, after the line, not on its own; a line behind one that runs something
// waits its turn, so the highlights keep the lines' order.
TEST_F(Session, AHighlightGoesAmongTheStepsEventsAndTheHighlightsKeepTheLinesOrder) {
  action_hooks().send_command = send_command_action;
  with_state([](AppState& s) {
    Trigger paint;
    paint.id = Uuid::random_v4();
    paint.pattern = "paint";
    paint.enabled = true;
    paint.actions.push_back(action::Highlight{"#ffff00", std::nullopt, true, false, false});
    // Copied from `paint` to take over the enabled flag; id, pattern and actions are then
    // replaced, so it runs a command and does not paint.
    Trigger flee = paint;
    flee.id = Uuid::random_v4();
    flee.pattern = "flee";
    flee.actions = {action::SendCommand{"flee"}};
    s.trigger_engine.load({paint, flee});
  });
  FakeGameServer server;
  // Sent together so the lines can be handled in one step. The middle one has a command to run,
  // and the highlight of the third must not overtake it.
  server.set_script({Step::send("paint one\r\nflee now\r\npaint two\r\n")});
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(wait_payloads("trigger-matches", 3));
  const auto events = shell.events();
  const auto handovers = shell.handovers();
  std::vector<std::uint64_t> matched;
  std::optional<std::size_t> first_line, first_match;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& [name, p] = events[i];
    // Has to come before the payload is read: a status is a bare JSON string, and asking it for
    // "line_id" would throw.
    if (name != "mud-output" && name != "trigger-matches") continue;
    const auto id = json::parse(p)["line_id"].get<std::uint64_t>();
    if (name == "trigger-matches") matched.push_back(id);
    if (id != 1) continue;
    (name == "mud-output" ? first_line : first_match) = i;
  }
  EXPECT_EQ(matched, (std::vector<std::uint64_t>{1, 2, 3}));
  ASSERT_TRUE(first_line && first_match);
  EXPECT_LT(*first_line, *first_match);
  // `handovers` runs parallel to `events`, one entry for each; 0 marks an event that was handed
  // over by itself.
  EXPECT_NE(handovers[*first_match], 0) << "handed over with the step's events, not alone";
  ASSERT_TRUE(eventually([&] { return !server_texts(server).empty(); }));
  EXPECT_EQ(server_texts(server), std::vector<std::string>{"flee"});
  run(disconnect_session(app, app.state));
}

TEST_F(Session, ResendRegistrationNeedsAConnection) {
  auto none = run(resend_registration(app.state));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Not connected");
  FakeGameServer server;
  ASSERT_TRUE(connect(server.port()));
  ASSERT_TRUE(run(resend_registration(app.state)));
  // Looks at the raw bytes, since the messages are wrapped in telnet framing; the names inside it
  // stay readable as text.
  EXPECT_TRUE(server.wait_until([](const brimble::testing::Bytes& b) {
    std::string s(b.begin(), b.end());
    return s.find("Core.Hello") != std::string::npos && s.find("Core.Supports.Set") != std::string::npos;
  }));
  run(disconnect_session(app, app.state));
}

// The engine starts from 1 to 6, so a field that was not read keeps a number that tells which one
// it is. Key names are exact, "maxhp" but not "max_hp" or "HP". Strings count when they are a
// whole number text: "+7" and "12.25" are read, "5 " and "+-3" are not.
TEST(VitalsUpdate, ReadsTheSixValues) {
  struct Case {
    const char* data;
    VitalsState expect;
  } cases[] = {
      {R"({"hp":10,"maxhp":20,"gp":3.5,"maxgp":"40","xp":"+7","burden":"12.25"})", {10, 20, 3.5, 40, 7, 12.25}},
      {R"({"hp":"abc","maxhp":null,"gp":[1],"maxgp":{"a":1},"xp":false})", {1, 2, 3, 4, 5, 6}},
      {R"({"HP":50,"max_hp":50})", {1, 2, 3, 4, 5, 6}},
      {"not json", {1, 2, 3, 4, 5, 6}},
      {"[1,2]", {1, 2, 3, 4, 5, 6}},
      {R"({"hp":"5 ","burden":"-2","xp":"+-3"})", {1, 2, 3, 4, 5, -2}},
  };
  for (auto& c : cases) {
    VitalsEngine e;
    e.state = {1, 2, 3, 4, 5, 6};
    // No triggers are loaded, so an update has no actions to return.
    EXPECT_TRUE(e.update_vitals(c.data).empty());
    // Compared as parsed JSON, which covers the six fields in one go and prints them when they
    // differ.
    EXPECT_EQ(json::parse(brimble::json::to_compact(e.state)), json::parse(brimble::json::to_compact(c.expect)))
        << c.data;
  }
}

// A full queue folds two messages into one; applied, it leaves what the two would.
TEST(VitalsUpdate, TwoMessagesFoldedIntoOneSetWhatBothWould) {
  // A later value replaces an earlier one only if it can be read: 10 then "12" gives 12, but 10
  // then "abc" stays 10, and a null leaves burden at 1. Folding must not let the newer key win
  // blindly.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"hp":10,"maxhp":20})", R"({"gp":3.5,"xp":"+7"})"},
      {R"({"hp":10,"burden":1})", R"({"hp":"12","burden":null})"},
      {R"({"hp":10})", R"({"hp":"abc","gp":[1],"xp":true})"},
      {"not json", R"({"maxgp":0.1})"},
      {R"({"hp":-1e300,"xp":123456789012})", "[1,2]"},
      {R"({"hp":"inf","gp":"-inf"})", R"({"maxhp":"nan"})"},
      {"", ""},
  };
  for (auto& [older, newer] : cases) {
    VitalsEngine both, folded;
    both.state = folded.state = {1, 2, 3, 4, 5, 6};
    both.update_vitals(older);
    both.update_vitals(newer);
    // One update with the folded text has to leave the same state as the two updates above, also
    // when one side or both are not JSON objects.
    folded.update_vitals(merge_vitals_data(older, newer));
    const double VitalsState::*fields[] = {&VitalsState::hp, &VitalsState::max_hp, &VitalsState::gp,
                                           &VitalsState::max_gp, &VitalsState::xp, &VitalsState::burden};
    for (auto f : fields) {
      // NaN is not equal to itself, so a plain comparison would fail even where both engines
      // agree.
      if (std::isnan(both.state.*f))
        EXPECT_TRUE(std::isnan(folded.state.*f)) << older << " + " << newer;
      else
        EXPECT_EQ(folded.state.*f, both.state.*f) << older << " + " << newer;
    }
  }
}

}  // namespace
}  // namespace brimble::telnet

namespace brimble::telnet {
namespace {

// A port on 127.0.0.1 whose accept queue is full: a further connect gets no answer
// until the kernel gives up, as with an address that never answers.
class SilentPort {
 public:
  // The port is left at 0, so the kernel picks a free one at bind, and getsockname then writes it
  // into `a`. The same address serves the filler's connect, which takes up the queue because
  // nobody calls accept.
  SilentPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The port stays silent only while both sockets are open, so the object has to outlive the
  // connects aimed at it.
  ~SilentPort() {
    ::close(filler_);
    ::close(listener_);
  }
  std::uint16_t port = 0;

 private:
  int listener_ = -1, filler_ = -1;
};

class CancelledConnect : public SessionFixture {
 protected:
  // Returns at once with a future, unlike a connect through `run`, so that a test can act while
  // the connect is still waiting.
  std::future<Result<void>> start_connect(std::uint16_t port) {
    return asio::co_spawn(app.runtime(), connect_session(app, app.state, "127.0.0.1", port), asio::use_future);
  }
};

TEST_F(CancelledConnect, DisconnectAndANewConnectCallOffAConnectInProgress) {
  SilentPort silent;
  FakeGameServer server;

  auto pending = start_connect(silent.port);
  // Doubles as a check of the set-up: if the connect had already finished, there would be nothing
  // in progress to call off.
  ASSERT_EQ(pending.wait_for(300ms), std::future_status::timeout) << "the connect was answered: no silent port here";
  // The five-second limit matters: a disconnect that waited for the pending connect would be stuck
  // until the kernel gave up.
  run(disconnect_session(app, app.state), 5s);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r);
  // The caller of the abandoned connect gets an error of its own rather than a success or no
  // answer.
  EXPECT_EQ(r.error(), "Connection cancelled");

  pending = start_connect(silent.port);
  ASSERT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  // A newer connect calls off the older one in the same way, without a disconnect in between, and
  // must itself succeed.
  EXPECT_TRUE(run(connect_session(app, app.state, "127.0.0.1", server.port()), 5s));
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), "Connection cancelled");
  bool connected = false;
  with_state([&](AppState& s) { connected = s.connection.has_value(); });
  // Read after the cancelled connect has returned, so its cleanup had the chance to remove the
  // newer connection and did not.
  EXPECT_TRUE(connected);
  run(disconnect_session(app, app.state));
}

}  // namespace
}  // namespace brimble::telnet
