// The command pipeline against the fake server, through the command table where the
// reply matters.
#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

#include "../support/aliases.hpp"
#include "lib/actions.hpp"
#include "lib/dispatcher.hpp"
#include "support.hpp"
#include "telnet/command_pipeline.hpp"
#include "telnet/session.hpp"

namespace brimble::telnet {
namespace {

using brimble::testing::eventually;
using brimble::testing::FakeGameServer;
using brimble::testing::server_lines;
using brimble::testing::server_texts;
using brimble::testing::SessionFixture;
using namespace std::chrono_literals;

using brimble::testing::alias;

// One answer of the command table, as its callback delivered it. On success `text` is JSON, "null"
// for the commands used here; on failure it is the bare error message.
struct Reply {
  bool ok;
  std::string text;
};

// Commands go in through the dispatcher, and the outcome is read from two sides: the lines the
// fake server received and the events the shell recorded. A test that expects lines must connect
// first, since without a connection a command is accepted but goes nowhere.
class Pipeline : public SessionFixture {
 protected:
  // A failed assertion returns from this helper alone; the test body goes on and then fails at its
  // own waits for lines.
  void connect() {
    auto r = run(connect_session(app, app.state, "127.0.0.1", server.port()));
    ASSERT_TRUE(r) << r.error();
  }
  // Aliases and the profile's delay (no profile when `delay_ms` is empty).
  void profile(std::vector<Alias> aliases, std::optional<std::uint64_t> delay_ms) {
    // An empty `delay_ms` and 0 are different cases: the first leaves no active profile, the
    // second an active one whose delay is zero.
    with_state([&](AppState& s) {
      s.alias_engine.load(std::move(aliases));
      s.active_profile.reset();
      if (delay_ms) {
        s.active_profile.emplace();
        s.active_profile->inter_command_delay_ms = *delay_ms;
      }
    });
  }
  Reply call(std::string_view name, std::string_view args) {
    std::promise<Reply> p;
    auto f = p.get_future();
    Dispatcher(app).dispatch(name, args, [&p](bool ok, std::string text) { p.set_value({ok, std::move(text)}); });
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    // Blocks until the callback has set the value, even after the ten-second check above has
    // failed, so `p`, which the callback holds by reference, does not go out of scope first. The
    // callback must answer once; a second set_value would throw.
    return f.get();
  }
  Reply send(const std::string& command) {
    nlohmann::json args = {{"command", command}};
    return call("send_command", args.dump());
  }
  bool wait_lines(std::size_t n) {
    // At least n, not exactly n: surplus lines pass here and are caught where a test compares the
    // whole list.
    return eventually([&] { return server_lines(server).size() >= n; });
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    // The payload is JSON text, so the command a is recorded with its quotes; parsing takes them
    // off.
    for (auto& p : payloads("command-sent")) out.push_back(nlohmann::json::parse(p).get<std::string>());
    return out;
  }
  std::vector<std::string> echoes() {
    std::vector<std::string> out;
    for (auto& p : payloads("local-echo")) out.push_back(nlohmann::json::parse(p).get<std::string>());
    return out;
  }
  static long ms_between(const brimble::testing::ServerLine& a, const brimble::testing::ServerLine& b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count());
  }

  FakeGameServer server;
};

TEST_F(Pipeline, TheCommandsOfOneExpansionAreSpacedByTheDelay) {
  connect();
  profile({alias(1, "ab", "a;b")}, 500);
  // The second command leaves no sooner than the delay after the send; load can only hold
  // the first one back, which narrows the gap between their arrivals.
  const auto started = FakeGameServer::Clock::now();
  EXPECT_EQ(send("ab").text, "null");
  ASSERT_TRUE(wait_lines(2));
  auto lines = server_lines(server);
  EXPECT_EQ(lines[0].text, "a");
  EXPECT_EQ(lines[1].text, "b");
  EXPECT_GE(lines[1].at - started, std::chrono::milliseconds(500));
  EXPECT_LT(ms_between(lines[0], lines[1]), 2000);
  // The events name the commands that came out of the expansion, not the typed "ab".
  EXPECT_EQ(sent(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Pipeline, PiecesOfTheInputAreNotDelayed) {
  connect();
  profile({}, 500);
  EXPECT_EQ(send("n;s").text, "null");
  ASSERT_TRUE(wait_lines(2));
  auto lines = server_lines(server);
  EXPECT_EQ(server_texts(server), (std::vector<std::string>{"n", "s"}));
  // The limit lies below the 500 ms of the profile, so a delay between the two pieces would push
  // the gap over it.
  EXPECT_LT(ms_between(lines[0], lines[1]), 400) << "no delay separates two pieces";

  // Without an active profile an expansion is not delayed either.
  profile({alias(1, "ab", "a;b")}, std::nullopt);
  send("ab");
  ASSERT_TRUE(wait_lines(4));
  // The server's list keeps growing through a test: n and s hold indexes 0 and 1, so this
  // expansion is at 2 and 3.
  lines = server_lines(server);
  EXPECT_LT(ms_between(lines[2], lines[3]), 400);
}

TEST_F(Pipeline, SplittingEmptyCommandsAndEcho) {
  connect();
  profile({alias(1, "hi", "#echo hey  there"), alias(2, "kb", "kill bandits")}, 0);
  for (const char* input : {"say a\\;b", "", "   ", "look;", "#echo hello", "#echo", "#ECHO hi", "#echoes", "hi",
                            "KB orc", "#walk", "#walkcancelled"})
    EXPECT_EQ(send(input).text, "null") << input;
  // Twelve inputs make ten lines. "look;" gives two, look and an empty one, while "#echo hello",
  // "#echo" and "hi" (through its alias) are shown locally and send nothing. The match on #echo is
  // exact: other case or a longer word goes to the server. An input of blanks is sent as an empty
  // line.
  std::vector<std::string> expect = {"say a;b", "", "", "look", "", "#ECHO hi", "#echoes", "kill bandits orc",
                                     "#walk", "#walkcancelled"};
  ASSERT_TRUE(wait_lines(expect.size()));
  EXPECT_EQ(server_texts(server), expect);
  EXPECT_EQ(sent(), expect);
  // A bare "#echo" still shows an empty line, and the double blank in the alias body survives.
  EXPECT_EQ(echoes(), (std::vector<std::string>{"hello", "", "hey  there"}));
}

TEST_F(Pipeline, WithoutAConnectionNothingIsSentAndTheReplyIsNull) {
  for (const char* input : {"look", "", "a;b", "#echo still local"}) EXPECT_EQ(send(input).text, "null") << input;
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(echoes(), std::vector<std::string>{"still local"});
  EXPECT_EQ(server.clients(), 0u);
}

TEST_F(Pipeline, AliasLoopsStopWithTheNotice) {
  connect();
  // Three kinds of recursion: a and b name each other, x doubles with each round, and look yields
  // itself, which ends at once without a notice.
  profile({alias(1, "a", "b"), alias(2, "b", "a"), alias(3, "x", "x;x"), alias(4, "look", "look")}, 0);
  send("a");
  send("look");
  EXPECT_EQ(echoes(), std::vector<std::string>{
                          "[alias] stopped expanding \"a\" \xE2\x80\x94 too deep (possible alias loop)."});
  send("x");
  // One "a", one "look" and 500 times "x". The wait accepts more than that, hence the exact count
  // after it.
  ASSERT_TRUE(wait_lines(502));
  auto texts = server_texts(server);
  ASSERT_EQ(texts.size(), 502u);
  EXPECT_EQ(texts[0], "a") << "the command reached at the limit is still sent";
  EXPECT_EQ(texts[1], "look") << "an alias that gives back its input is final";
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "x"), 500);
  // However many commands the doubling produced, the run adds a single notice to the one from "a".
  EXPECT_EQ(echoes().size(), 2u);
  EXPECT_EQ(echoes()[1], alias_loop_notice("x"));
}

TEST_F(Pipeline, ASelfGrowingAliasStopsWithTheNoticeAndSendsNothing) {
  connect();
  // With `$*` standing for the arguments, "b x" becomes "b x x x x", then b with sixteen x, so the
  // text grows fourfold per round.
  profile({alias(1, "b", "b $* $* $* $*")}, 0);
  EXPECT_EQ(send("b x").text, "null");
  EXPECT_EQ(echoes(), std::vector<std::string>{alias_loop_notice("b x")});
  EXPECT_EQ(send("look").text, "null");
  // "look" is a marker: anything sent for "b x" would stand before it in the server's list.
  ASSERT_TRUE(wait_lines(1));
  EXPECT_EQ(server_texts(server), std::vector<std::string>{"look"});
}

TEST_F(Pipeline, ALiteralCommandGoesOutExactlyAsGiven) {
  connect();
  with_state([](AppState& s) { s.settings.speedwalk_delay_ms = 0; });
  profile({alias(1, "kb", "kill bandits"), alias(2, "hunter", "exposed", true)}, 0);
  auto literal = [&](const std::string& command) {
    nlohmann::json args = {{"command", command}, {"literal", true}};
    return call("send_command", args.dump());
  };
  // Texts that the usual road would alter, split, show locally or take for a walk; here they must
  // arrive byte for byte, outer blanks included.
  std::vector<std::string> texts = {"  #echo hunter2 ;x ", "kb", "#walk 3n", "#walkcancel", "a\\;b;c", "", " ", "#echo"};
  for (const auto& t : texts) EXPECT_EQ(literal(t).text, "null") << t;
  // A line break would turn one command into two on the wire, so even a literal command is refused
  // with it. The comparison with `texts` below shows that nothing of these was sent.
  for (const char* bad : {"north\nquit", "pass\r"}) EXPECT_EQ(literal(bad).text, kLineBreakText) << bad;
  ASSERT_TRUE(wait_lines(texts.size()));
  EXPECT_EQ(server_texts(server), texts);
  EXPECT_EQ(sent(), texts);
  EXPECT_TRUE(echoes().empty()) << "nothing shown";
  EXPECT_TRUE(payloads("speedwalk-progress").empty());

  // "literal": false, or absent, is the usual road.
  nlohmann::json args = {{"command", "kb;x"}, {"literal", false}};
  EXPECT_EQ(call("send_command", args.dump()).text, "null");
  ASSERT_TRUE(wait_lines(texts.size() + 2));
  // The first line after the literal ones: "kb;x" was split and its first piece expanded.
  EXPECT_EQ(server_texts(server)[texts.size()], "kill bandits");
}

TEST_F(Pipeline, AHiddenCommandGoesOutAsItIsAndIsReportedWithoutItsText) {
  connect();
  profile({alias(1, "kb", "kill bandits")}, 0);
  // Hidden settles it alone: with "literal" false the text is still neither split at the semicolon
  // nor expanded.
  for (bool literal : {true, false}) {
    nlohmann::json args = {{"command", "kb;se cret"}, {"literal", literal}, {"hidden", true}};
    EXPECT_EQ(call("send_command", args.dump()).text, "null");
  }
  ASSERT_TRUE(wait_lines(2));
  EXPECT_EQ(server_texts(server), (std::vector<std::string>{"kb;se cret", "kb;se cret"}));
  // An event still goes out per command, with an empty string in place of the text.
  EXPECT_EQ(sent(), (std::vector<std::string>{"", ""}));
}

TEST_F(Pipeline, SpeedwalkCommandsAtTheStartOfTheInput) {
  connect();
  with_state([](AppState& s) { s.settings.speedwalk_delay_ms = 0; });
  profile({alias(1, "n", "north")}, 0);
  EXPECT_EQ(send("#walk 2n").text, "null");
  // Progress is reported per step, two for "2n". Waiting for both keeps the next walk from
  // starting while this one still runs.
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 2));
  EXPECT_EQ(send("#sw  e").text, "null");
  ASSERT_TRUE(wait_payloads("speedwalk-progress", 3));
  auto bad = send("#walk 3x");
  EXPECT_FALSE(bad.ok);
  // Positions count from 0: in "3x" the digit is at 0 and the x at 1. The bad walk sends no step,
  // as the list below shows.
  EXPECT_EQ(bad.text, "Unknown direction at position 1: 'x'");
  EXPECT_EQ(send("#swcancel").text, "null");
  ASSERT_TRUE(wait_lines(3));
  EXPECT_EQ(server_texts(server), (std::vector<std::string>{"n", "n", "e"})) << "steps bypass aliases";
  EXPECT_TRUE(sent().empty()) << "steps are not reported as sent commands";
}

TEST_F(Pipeline, SendCommandActionsTakeThePipeline) {
  connect();
  profile({alias(1, "kt", "kill troll;loot")}, 0);
  // Actions reach the pipeline through this hook, so it has to be set before execute_actions runs.
  action_hooks().send_command = send_command_action;
  run(execute_actions(app, {action::SendCommand{"kt"}, action::LocalMessage{"done"}}));
  ASSERT_TRUE(wait_lines(2));
  EXPECT_EQ(server_texts(server), (std::vector<std::string>{"kill troll", "loot"}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"kill troll", "loot"}));
}

TEST_F(Pipeline, SessionCommandsThroughTheTable) {
  nlohmann::json args = {{"host", "127.0.0.1"}, {"port", server.port()}};
  EXPECT_EQ(call("connect", args.dump()).text, "null");
  EXPECT_EQ(send("look").text, "null");
  ASSERT_TRUE(wait_lines(1));
  EXPECT_EQ(server_texts(server), std::vector<std::string>{"look"});
  EXPECT_EQ(call("resend_gmcp_registration", "{}").text, "null");
  EXPECT_EQ(call("disconnect", "{}").text, "null");
  auto r = call("resend_gmcp_registration", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Not connected");
  // The refused registration adds no status of its own.
  EXPECT_EQ(payloads("mud-status"), (std::vector<std::string>{"\"connected\"", "\"disconnected\""}));
}

}  // namespace
}  // namespace brimble::telnet
