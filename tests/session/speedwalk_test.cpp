// Speedwalk paths, the walker and its reports.
#include <future>
#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "speedwalk/speedwalk.hpp"
#include "speedwalk/walk.hpp"
#include "support.hpp"
#include "telnet/session.hpp"

namespace brimble {
namespace {

using brimble::testing::eventually;
using brimble::testing::FakeGameServer;
using brimble::testing::server_lines;
using brimble::testing::server_texts;
using brimble::testing::SessionFixture;
using Steps = std::vector<std::string>;
using namespace std::chrono_literals;

// When two letters together form a direction, they are taken before one letter is. "nes" gives ne,
// s and not n, e, s. In "2nne" the count belongs to a lone n, because "nn" is no direction, so the
// steps are n, n, ne. A zero count adds no step, and leading zeros do not change a count, so
// "007u" is seven steps.
TEST(SpeedwalkParse, Paths) {
  struct Case {
    std::string path;
    Steps steps;
  } cases[] = {
      {"3n2e", {"n", "n", "n", "e", "e"}},
      {"NE", {"ne"}},
      {" \t2sw\xc2\xa0", {"sw", "sw"}},
      {"nes", {"ne", "s"}},
      {"sen", {"se", "n"}},
      {"news", {"ne", "w", "s"}},
      {"0n2e", {"e", "e"}},
      {"007u", {"u", "u", "u", "u", "u", "u", "u"}},
      {"nwswUD", {"nw", "sw", "u", "d"}},
      {"2nne", {"n", "n", "ne"}},
  };
  for (auto& c : cases) {
    auto r = speedwalk::parse(c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(*r, c.steps) << c.path;
  }
  // 10000 steps is the longest walk accepted; the error table holds its neighbour, 10001.
  EXPECT_EQ(speedwalk::parse("10000n")->size(), 10000u);
}

// The messages are compared word for word. Positions count from 0 in the path, so the space in "3n
// 2e" is at 2. A number too big for 64 bits is reported as an invalid count even when no direction
// follows it, while "n3" complains of the missing direction. 18446744073709551615 still fits in 64
// bits, so it fails on the length bound instead; one more and it is an invalid count.
TEST(SpeedwalkParse, Errors) {
  const std::string nines(20, '9');
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "Empty speedwalk path"},
      {" \t ", "Empty speedwalk path"},
      {"0n", "No directions parsed from speedwalk"},
      {"0n0s", "No directions parsed from speedwalk"},
      {"3", "Speedwalk ends with a number but no direction"},
      {"n3", "Speedwalk ends with a number but no direction"},
      {nines + "n", "Invalid count in speedwalk"},
      {"n" + nines, "Invalid count in speedwalk"},
      {"18446744073709551616n", "Invalid count in speedwalk"},
      {"3n 2e", "Unknown direction at position 2: ' '"},
      {"n,e", "Unknown direction at position 1: ','"},
      {"x", "Unknown direction at position 0: 'x'"},
      {"n;s", "Unknown direction at position 1: ';'"},
      {"2N\xC3\x89", "Unknown direction at position 2: '\xC3\xA9'"},  // É, lower-cased
      {"\xC3\xA9n", "Unknown direction at position 0: '\xC3\xA9'"},
      // The bound on the whole walk.
      {"10001n", "Speedwalk too long: more than 10000 steps"},
      {"5000n5001s", "Speedwalk too long: more than 10000 steps"},
      {"18446744073709551615n", "Speedwalk too long: more than 10000 steps"},
  };
  for (auto& c : cases) {
    auto r = speedwalk::parse(c.path);
    // Stops at a path that was wrongly accepted, because error() below is only meaningful on a
    // failed result.
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

// One progress payload as a comparable value, so a test can check a whole walk with a single
// EXPECT_EQ. The field order matters: reports() fills it by position.
struct Report {
  std::uint64_t current_step, total_steps;
  std::string direction;
  bool finished, cancelled;
  bool operator==(const Report&) const = default;
};
// Lets gtest print a readable report when a comparison fails; the flags show as 0 or 1, as in
// {2,5,'',0,1} for a cancelled walk.
std::ostream& operator<<(std::ostream& o, const Report& r) {
  return o << "{" << r.current_step << "," << r.total_steps << ",'" << r.direction << "'," << r.finished << ","
           << r.cancelled << "}";
}

class Walk : public SessionFixture {
 protected:
  void connect() {
    auto r = run(telnet::connect_session(app, app.state, "127.0.0.1", server.port()));
    ASSERT_TRUE(r) << r.error();
  }
  // The delay is set under the state lock, and the tests call this before starting the walk it is
  // meant for.
  void pause_ms(std::uint64_t ms) {
    with_state([ms](AppState& s) { s.settings.speedwalk_delay_ms = ms; });
  }
  // Success means the walk was accepted, not completed: the steps go out after this returns, so
  // tests wait for progress payloads before they look at results.
  Result<void> walk(const std::string& path) { return run(start_speedwalk(app, app.state, path)); }
  Result<void> walk_list(Steps steps) { return run(speedwalk_path(app, app.state, std::move(steps))); }
  // Fields are looked up by key, so this does not notice a change in key order; the exact payload
  // string is checked once, in the first walk test.
  std::vector<Report> reports() {
    std::vector<Report> out;
    for (auto& p : payloads("speedwalk-progress")) {
      auto j = nlohmann::json::parse(p);
      out.push_back({j["current_step"], j["total_steps"], j["direction"], j["finished"], j["cancelled"]});
    }
    return out;
  }
  // Tells whether the slot is occupied, which is not the same as walking: a cancelled walk still
  // counts as installed.
  bool installed() {
    bool yes = false;
    with_state([&](AppState& s) { yes = s.speedwalk.has_value(); });
    return yes;
  }

  FakeGameServer server;
};

TEST_F(Walk, ReportsEveryStepAndEmptiesTheSlotAtTheEnd) {
  connect();
  pause_ms(0);
  ASSERT_TRUE(walk("3n2e"));
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 5));
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 5, "n", false, false},
                                            {2, 5, "n", false, false},
                                            {3, 5, "n", false, false},
                                            {4, 5, "e", false, false},
                                            {5, 5, "e", true, false}}));
  // Reports and network lines travel separately, so the server may still lack the last line when
  // the fifth report is in.
  ASSERT_TRUE(eventually([&] { return server_lines(server).size() >= 5; }));
  EXPECT_EQ(server_texts(server), (Steps{"n", "n", "n", "e", "e"}));
  EXPECT_TRUE(eventually([&] { return !installed(); }));
  EXPECT_TRUE(payloads("command-sent").empty());
  // The exact payload form.
  EXPECT_EQ(payloads("speedwalk-progress").back(),
            R"({"current_step":5,"total_steps":5,"direction":"e","finished":true,"cancelled":false})");
}

TEST_F(Walk, CancelDuringAPauseReportsAndSendsNothingMore) {
  connect();
  // The pause leaves 300 ms after the second report in which to cancel before a third step is due.
  pause_ms(300);
  ASSERT_TRUE(walk("5n"));
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 2));
  run(speedwalk_cancel(app.state));
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 3));
  // Longer than one pause, so a walker that ignored the cancel would have sent its third step by
  // now.
  std::this_thread::sleep_for(400ms);
  auto r = reports();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2], (Report{2, 5, "", false, true}));
  EXPECT_EQ(server_texts(server), (Steps{"n", "n"}));
  with_state([](AppState& s) {
    ASSERT_TRUE(s.speedwalk.has_value()) << "a cancelled walk stays until replaced";
    EXPECT_TRUE(s.speedwalk->cancelled);
    EXPECT_EQ(s.speedwalk->current, 2u);
  });
}

TEST_F(Walk, CancelWithoutAWalkDoesNothing) {
  run(speedwalk_cancel(app.state));
  EXPECT_TRUE(shell.events().empty());
  EXPECT_FALSE(installed());
}

// There is no connect() here, yet the walk runs through to a finished report.
TEST_F(Walk, WhileDisconnectedEveryStepIsReportedAndNothingSent) {
  pause_ms(0);
  ASSERT_TRUE(walk("2d"));
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 2));
  EXPECT_EQ(reports().back(), (Report{2, 2, "d", true, false}));
  EXPECT_EQ(server.clients(), 0u);
}

TEST_F(Walk, DisconnectDuringAPauseEndsTheWalkSilently) {
  connect();
  pause_ms(300);
  ASSERT_TRUE(walk("3n"));
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 1));
  run(telnet::disconnect_session(app, app.state));
  // Steps two and three would fall about 300 and 600 ms after the first, so this wait covers both.
  // Unlike a cancel, the disconnect adds no report of its own.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_EQ(server_texts(server), Steps{"n"});
}

// A connect that replaces a live connection ends the walk: none of its steps reach the new game.
TEST_F(Walk, AConnectThatReplacesTheConnectionEndsTheWalk) {
  connect();
  pause_ms(300);
  ASSERT_TRUE(walk("6n"));
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 1));
  FakeGameServer other;
  ASSERT_TRUE(run(telnet::connect_session(app, app.state, "127.0.0.1", other.port())));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(server_texts(other), Steps{});
  EXPECT_EQ(server_texts(server), Steps{"n"});
  EXPECT_EQ(reports().size(), 1u);
  // Here the slot is emptied, whereas a cancel leaves the walk in it.
  EXPECT_FALSE(installed());
  // The second server is a local and is destroyed before the fixture stops the app, so the session
  // lets go of it first.
  run(telnet::disconnect_session(app, app.state));
}

TEST_F(Walk, ASecondWalkReplacesTheFirstAndIsNotCutShort) {
  connect();
  pause_ms(300);
  // With this alias loaded, a step that went through alias expansion would arrive as "north"
  // instead of "n".
  with_state([](AppState& s) {
    Alias a;
    a.pattern = "n";
    a.expansion = "north";
    a.enabled = true;
    s.alias_engine.load({a});
  });
  ASSERT_TRUE(walk("2n"));
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 1));
  // The first walker wakes during this walk's pauses and must leave it alone.
  ASSERT_TRUE(walk_list({"a;b", "enter portal", ""}));
  // Four is one report from the first walk plus three from the second; the replaced walk adds no
  // cancelled report.
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 4, 5000ms));
  std::this_thread::sleep_for(200ms);
  auto r = reports();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (Report{1, 2, "n", false, false}));
  EXPECT_EQ(r[1], (Report{1, 3, "a;b", false, false}));
  // An empty step is sent like the others, so an empty direction alone does not mean the walk was
  // cancelled.
  EXPECT_EQ(r[3], (Report{3, 3, "", true, false}));
  EXPECT_EQ(server_texts(server), (Steps{"n", "a;b", "enter portal", ""})) << "steps bypass aliases and splitting";
  EXPECT_FALSE(installed());
}

TEST_F(Walk, PausesFromTheSettings) {
  connect();
  pause_ms(0);
  ASSERT_TRUE(walk("10e"));
  ASSERT_TRUE(eventually([&] { return server_lines(server).size() >= 10; }));
  auto lines = server_lines(server);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(lines[9].at - lines[0].at).count(), 1000)
      << "no pause at all (150 ms each would take 1350 ms)";

  // A ready list pauses at least 150 ms, whatever the setting. Counted from the start,
  // which load cannot narrow as it can the gap between two arrivals.
  const auto started = std::chrono::steady_clock::now();
  // The setting is still 0 from above, so the pause measured here can only come from the lower
  // bound for lists.
  ASSERT_TRUE(walk_list({"north", "south"}));
  ASSERT_TRUE(eventually([&] { return server_lines(server).size() >= 12; }));
  lines = server_lines(server);
  EXPECT_EQ(lines[10].text, "north");
  EXPECT_GE(lines[11].at - started, std::chrono::milliseconds(150));
}

TEST_F(Walk, CommandsThroughTheTable) {
  // Turns the dispatcher's callback into a plain return value. Waiting on the future also keeps
  // the promise alive until the callback has set it.
  auto call = [&](std::string_view name, std::string_view args) {
    std::promise<std::pair<bool, std::string>> p;
    auto f = p.get_future();
    Dispatcher(app).dispatch(name, args, [&p](bool ok, std::string text) { p.set_value({ok, std::move(text)}); });
    return f.get();
  };
  // Long enough that the "2s" walk below is still waiting for its second step during the remaining
  // calls, so its slot stays filled.
  pause_ms(5000);
  EXPECT_EQ(call("speedwalk", R"({"path":"n,e"})"), std::make_pair(false, std::string("Unknown direction at position 1: ','")));
  EXPECT_EQ(call("speedwalk_path", R"({"directions":[]})"), std::make_pair(false, std::string("Empty path")));
  EXPECT_FALSE(installed());
  EXPECT_EQ(call("speedwalk", R"({"path":"2s"})"), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(installed());
  // A bad path leaves the walk under way alone.
  EXPECT_FALSE(call("speedwalk", R"({"path":"99999n"})").first);
  EXPECT_TRUE(installed());
  EXPECT_EQ(call("speedwalk_cancel_cmd", "{}"), std::make_pair(true, std::string("null")));
  with_state([](AppState& s) { EXPECT_TRUE(s.speedwalk && s.speedwalk->cancelled); });
}

}  // namespace
}  // namespace brimble
