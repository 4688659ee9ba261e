/*
 * Drives the telnet parser with hand-built byte batches and checks what comes out: text, events
 * and the bytes written back. Session ties one parser state to a peer that records writes instead
 * of sending them, and each feed call runs the parser's coroutine to completion, so a test can
 * assert straight after it. Because the state outlives a batch, tests can cut commands in the
 * middle, repeat them or feed the same Session again. One test calls scan_telnet directly, and
 * another runs its own coroutine to look at the state between batches.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "telnet/telnet_protocol.hpp"

namespace brimble::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Keeps each send_raw call as a separate entry, so tests check how answers are grouped into writes
// as well as their bytes. The two flags start false and are only ever raised here.
struct RecordingPeer : TelnetPeer {
  struct Write {
    Clock::time_point at;
    Bytes bytes;
  };
  std::vector<Write> writes;
  bool mxp = false;
  bool gmcp = false;
  // Zero by default, so GMCP registration adds no delay unless a test asks for one.
  Clock::duration spacing = std::chrono::milliseconds(0);

  asio::awaitable<void> send_raw(Bytes b) override {
    writes.push_back({Clock::now(), std::move(b)});
    co_return;
  }
  void set_mxp_enabled() override { mxp = true; }
  void set_gmcp_active() override { gmcp = true; }
  Clock::duration registration_spacing() const override { return spacing; }

  // Drops the timestamps, so writes can be compared with a plain list of expected byte vectors.
  std::vector<Bytes> written() const {
    std::vector<Bytes> out;
    for (const auto& w : writes) out.push_back(w.bytes);
    return out;
  }
};

// Feeds the batches through one parser state; collects text, events and writes.
struct Session {
  RecordingPeer peer;
  TelnetParserState state;
  std::vector<OutputEvent> events;
  std::string text;

  // Each call gets its own io_context, while state, events, text and writes carry on from the
  // previous call. The coroutine borrows `batches` and `sink` by reference, which holds because
  // io.run() returns only once it has finished.
  void feed(const std::vector<Bytes>& batches) {
    asio::io_context io;
    EventSink sink = [this](OutputEvent e) { events.push_back(std::move(e)); };
    auto fut = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (const auto& b : batches) text += co_await process_telnet_data(peer, b, sink, state);
        },
        asio::use_future);
    io.run();
    // Rethrows anything the coroutine threw; without it a failure inside the parser would go
    // unnoticed.
    fut.get();
  }
  void feed(const Bytes& b) { feed(std::vector<Bytes>{b}); }
};

// Takes ints so that tests can list values above 127 without casts; each must fit in 0..255, since
// the cast keeps only the low eight bits.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}
Bytes S(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct NegotiationCase {
  int verb;
  int option;
  std::vector<Bytes> answer;
  // Empty means that no echo event may appear, which is different from an event carrying false.
  std::optional<bool> echo;
  bool mxp;
};

// Each row starts from a fresh state. WONT ECHO is answered and reported even then, so an echo
// state not yet heard of is not the same as off, while WONT SGA stays silent. The NAWS row expects
// acceptance and window size in one write: 0,250 is 250 columns and 0,50 is 50 rows. WILL GMCP has
// no row because it causes several writes.
TEST(Negotiation, AnswerTable) {
  const std::vector<NegotiationCase> cases = {
      {WILL, OPT_ECHO, {B({255, 253, 1})}, true, false},
      {WILL, OPT_SGA, {B({255, 253, 3})}, {}, false},
      {WILL, OPT_MXP, {B({255, 253, 91})}, {}, true},
      {WILL, 39, {B({255, 254, 39})}, {}, false},
      {WILL, OPT_TTYPE, {B({255, 254, 24})}, {}, false},
      {WONT, OPT_ECHO, {B({255, 254, 1})}, false, false},
      {WONT, OPT_SGA, {}, {}, false},
      {WONT, 39, {}, {}, false},
      {DO, OPT_SGA, {B({255, 251, 3})}, {}, false},
      {DO, OPT_TTYPE, {B({255, 251, 24})}, {}, false},
      {DO, OPT_NAWS, {B({255, 251, 31, 255, 250, 31, 0, 250, 0, 50, 255, 240})}, {}, false},
      {DO, OPT_MXP, {B({255, 251, 91})}, {}, true},
      {DO, OPT_GMCP, {B({255, 251, 201})}, {}, false},
      {DO, OPT_ECHO, {B({255, 252, 1})}, {}, false},
      {DO, 39, {B({255, 252, 39})}, {}, false},
      {DONT, OPT_ECHO, {}, {}, false},
      {DONT, 39, {}, {}, false},
      {DONT, OPT_NAWS, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "verb " << c.verb << " option " << c.option);
    Session s;
    // Asked twice, split across batches: the repeat changes nothing and gets no answer.
    s.feed({B({255, c.verb, c.option, 255, c.verb}), B({c.option})});
    EXPECT_EQ(s.peer.written(), c.answer);
    EXPECT_EQ(s.text, "");
    EXPECT_EQ(s.peer.mxp, c.mxp);
    // Holds for the DO GMCP row too: agreeing to the option does not mark GMCP as active.
    EXPECT_FALSE(s.peer.gmcp);
    std::vector<OutputEvent> want;
    if (c.echo) want = {EchoModeEvent{*c.echo}};
    EXPECT_EQ(s.events, want);
  }
}

// Only a change of state is answered and reported; a flood of repeats costs one answer.
TEST(Negotiation, RepeatsAreAnsweredOnlyWhenTheStateChanges) {
  Bytes flood;
  // Each round is WILL ECHO, DO TTYPE and WILL 39. The 30000 commands may cost three writes in
  // total, so the refusal of the unknown option 39 has to be remembered just like the two
  // acceptances.
  for (int k = 0; k < 10000; ++k) flood.insert(flood.end(), {255, 251, 1, 255, 253, 24, 255, 251, 39});
  Session s;
  s.feed(flood);
  EXPECT_EQ(s.peer.written(), (std::vector<Bytes>{B({255, 253, 1}), B({255, 251, 24}), B({255, 254, 39})}));
  EXPECT_EQ(s.events, (std::vector<OutputEvent>{EchoModeEvent{true}}));

  // Off and on again: each change is answered once more.
  s.peer.writes.clear();
  s.events.clear();
  // In order: WONT ECHO is answered with DONT, its repeat is silent, WILL ECHO gets DO, DONT TTYPE
  // switches the option off without an answer, DO TTYPE gets WILL again, and its repeat is silent.
  // Six commands give three answers.
  s.feed(B({255, 252, 1, 255, 252, 1, 255, 251, 1, 255, 254, 24, 255, 253, 24, 255, 253, 24}));
  EXPECT_EQ(s.peer.written(), (std::vector<Bytes>{B({255, 254, 1}), B({255, 253, 1}), B({255, 251, 24})}));
  EXPECT_EQ(s.events, (std::vector<OutputEvent>{EchoModeEvent{false}, EchoModeEvent{true}}));

  // Registration runs once however often the server offers GMCP.
  Session g;
  g.feed(B({255, 251, 201, 255, 251, 201, 255, 251, 201}));
  EXPECT_EQ(g.peer.writes.size(), 3u);  // DO GMCP, hello, supports
}

TEST(Negotiation, TerminalTypeAndEmptySubnegotiations) {
  Session s;
  // Unlike negotiation, a terminal type request is answered each time it comes, even without a DO
  // TTYPE before it. The reply is 4 bytes of header, 14 of name and 2 of ending, 20 in all.
  s.feed(cat({B({255, 250, 24, 1, 255, 240}), B({255, 250, 24, 1, 255, 240})}));
  Bytes ttype = cat({B({255, 250, 24, 0}), S("xterm-256color"), B({255, 240})});
  ASSERT_EQ(ttype.size(), 20u);
  EXPECT_EQ(s.peer.written(), (std::vector<Bytes>{ttype, ttype}));

  Session quiet;
  // An empty subnegotiation, a TTYPE one with no request byte, a TTYPE one carrying 0 instead of
  // 1, and one for an unhandled option must all be consumed without leaving a trace.
  quiet.feed(cat({B({255, 250, 255, 240}), B({255, 250, 24, 255, 240}), B({255, 250, 24, 0, 255, 240}),
                  B({255, 250, 77, 1, 2, 255, 240})}));
  EXPECT_TRUE(quiet.peer.writes.empty());
  EXPECT_TRUE(quiet.events.empty());
  EXPECT_EQ(quiet.text, "");
}

TEST(StateMachine, TextBytesAndCommandsThatVanish) {
  Session s;
  // IAC IAC, Latin-1 bytes, control characters, IAC GA, IAC NOP, IAC SE outside SB, IAC below 240.
  s.feed(cat({S("a"), B({255, 255}), S("b"), B({0xe9, 0x80, 7, 13, 10}), B({255, 249}), S("c"), B({255, 241}),
              B({255, 240}), B({255, 17}), S("d")}));
  // Plain text is read as Latin-1 and comes out as UTF-8, so 0xe9 becomes c3 a9. The literal is
  // broken after \xbf because the b that follows is a hex digit and would be taken into the
  // escape.
  EXPECT_EQ(s.text, "a\xc3\xbf" "b\xc3\xa9\xc2\x80\x07\r\nc" "d");
  EXPECT_TRUE(s.peer.writes.empty());
  EXPECT_TRUE(s.events.empty());
}

TEST(StateMachine, DoubledIacInsideSubnegotiationIsOneByte) {
  TelnetParserState st;
  std::string text;
  Bytes in = B({255, 250, 201, 'a', 255, 255, 'b', 255, 7, 255, 240, 'z'});
  std::size_t pos = 0;
  // Stops at the first complete command and leaves `pos` behind it, so the next call goes on from
  // there. That second call finds no further command and appends the remaining z to the text.
  auto cmd = scan_telnet(in, pos, st, text);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->kind, TelnetCommand::Kind::Subnegotiation);
  // IAC IAC -> 255; IAC and another byte keep both.
  EXPECT_EQ(cmd->sb, B({201, 'a', 255, 'b', 255, 7}));
  EXPECT_FALSE(scan_telnet(in, pos, st, text));
  EXPECT_EQ(text, "z");
  EXPECT_FALSE(st.in_sb);
}

TEST(StateMachine, CutAfterIacOrAfterVerb) {
  Session a;
  a.feed(std::vector<Bytes>{cat({S("x"), B({255})}), B({251, 1}), S("y")});
  EXPECT_EQ(a.peer.written(), std::vector<Bytes>{B({255, 253, 1})});
  EXPECT_EQ(a.events, (std::vector<OutputEvent>{EchoModeEvent{true}}));
  EXPECT_EQ(a.text, "xy");

  Session b;
  b.feed(std::vector<Bytes>{B({255, 251}), B({1}), S("y")});
  EXPECT_EQ(b.peer.written(), std::vector<Bytes>{B({255, 253, 1})});
  EXPECT_EQ(b.events, (std::vector<OutputEvent>{EchoModeEvent{true}}));
  EXPECT_EQ(b.text, "y");  // the option byte never reaches the text

  Session c;  // a cut IAC inside a subnegotiation
  c.feed(std::vector<Bytes>{B({255, 250, 24, 1, 255}), B({240}), S("t")});
  EXPECT_EQ(c.peer.writes.size(), 1u);
  EXPECT_EQ(c.text, "t");
}

// One stream of everything, fed whole, then cut at every point, then byte by byte:
// the writes, events and text must not depend on where batches end.
TEST(StateMachine, AnyBatchSplitGivesTheSameResult) {
  // The four expected writes are DO ECHO, WILL NAWS with the size, the terminal type reply and
  // DONT ECHO. Near the end, 255,255,255,240 is a doubled IAC followed by IAC SE, so the module
  // name ends in a raw 255, which is invalid UTF-8 and becomes U+FFFD.
  Bytes stream = cat({S("Hello \xfe"), B({255, 255}), S("\r\n"), B({255, 251, 1}), S("pass"),
                      B({255, 250, 201}), S("Char.Vitals {\"hp\":\n1}"), B({255, 240}), B({255, 253, 31}),
                      B({255, 249}), B({255, 250, 24, 1, 255, 240}), B({255, 252, 1}), B({255, 250, 201}),
                      S("Room.Info"), B({255, 255, 255, 240}), S("end\n")});
  Session whole;
  whole.feed(stream);
  ASSERT_EQ(whole.events.size(), 4u);
  EXPECT_EQ(whole.events[0], OutputEvent(EchoModeEvent{true}));
  EXPECT_EQ(whole.events[1], OutputEvent(GmcpEvent{"Char.Vitals", "{\"hp\":\n1}"}));
  EXPECT_EQ(whole.events[2], OutputEvent(EchoModeEvent{false}));
  EXPECT_EQ(whole.events[3], OutputEvent(GmcpEvent{"Room.Info\xef\xbf\xbd", "{}"}));
  EXPECT_EQ(whole.text, "Hello \xc3\xbe\xc3\xbf\r\npassend\n");
  EXPECT_EQ(whole.peer.writes.size(), 4u);

  auto check = [&](const std::vector<Bytes>& batches, const std::string& label) {
    Session s;
    s.feed(batches);
    EXPECT_EQ(s.text, whole.text) << label;
    EXPECT_EQ(s.events, whole.events) << label;
    EXPECT_EQ(s.peer.written(), whole.peer.written()) << label;
    EXPECT_FALSE(s.state.in_sb) << label;
  };
  // Starts at 1 and stops before the full size, so both halves hold at least one byte.
  for (std::size_t cut = 1; cut < stream.size(); ++cut)
    check({Bytes(stream.begin(), stream.begin() + cut), Bytes(stream.begin() + cut, stream.end())},
          "cut at " + std::to_string(cut));
  std::vector<Bytes> singles;
  for (auto b : stream) singles.push_back({b});
  check(singles, "byte by byte");
}

// The first space separates module from data, and later spaces belong to the data. No space at all
// gives "{}", whereas a trailing space gives empty data. Payloads are read as UTF-8, unlike plain
// text: c3 before 28 is replaced and the 28 kept, and the cut-off e2 82 becomes a single U+FFFD.
TEST(Gmcp, ModuleAndDataForms) {
  struct Case {
    Bytes payload;
    GmcpEvent want;
  };
  const std::vector<Case> cases = {
      {S("char.vitals {\"hp\":10,\"maxhp\":20}"), {"char.vitals", "{\"hp\":10,\"maxhp\":20}"}},
      {S("Core.Ping"), {"Core.Ping", "{}"}},
      {S("Core.Ping "), {"Core.Ping", ""}},
      {S("Comm.Channel  two spaces "), {"Comm.Channel", " two spaces "}},
      {S("Room.Info \"K\xc3\xb6ln\""), {"Room.Info", "\"K\xc3\xb6ln\""}},
      {cat({S("Bad "), B({0xc3, 0x28, 0xe2, 0x82})}), {"Bad", "\xef\xbf\xbd(\xef\xbf\xbd"}},
  };
  for (const auto& c : cases) {
    Session s;
    s.feed(cat({S("x"), B({255, 250, 201}), c.payload, B({255, 240}), S("y")}));
    // A GMCP message is enough to mark GMCP as active, even though no negotiation came first.
    EXPECT_TRUE(s.peer.gmcp);
    EXPECT_EQ(s.events, (std::vector<OutputEvent>{c.want}));
    EXPECT_EQ(s.text, "xy");
    EXPECT_TRUE(s.peer.writes.empty());
  }
}

TEST(Gmcp, FramingAndRegistrationTexts) {
  std::string hello = gmcp_hello_payload();
  std::string supports = gmcp_supports_payload();
  EXPECT_EQ(hello, R"(Core.Hello {"client":"Brimble Desktop","version":"1.16.0"})");
  EXPECT_EQ(hello.size(), 58u);
  EXPECT_EQ(supports,
            R"(Core.Supports.Set ["char.vitals 1","char.info 1","room.info 1","room.map 1",)"
            R"("room.writtenmap 1","comm.channel 1"])");
  EXPECT_EQ(supports.size(), 113u);
  EXPECT_EQ(build_gmcp_sb("A.B {}"), cat({B({255, 250, 201}), S("A.B {}"), B({255, 240})}));
}

TEST(Gmcp, WillGmcpRegistersWithSpacingBeforeLaterBytes) {
  Session s;
  s.peer.spacing = std::chrono::milliseconds(50);
  // DO SGA behind WILL GMCP in the same batch is only answered after the registration.
  s.feed(cat({B({255, 251, 201}), S("t"), B({255, 253, 3})}));
  const auto& w = s.peer.writes;
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].bytes, B({255, 253, 201}));
  EXPECT_EQ(w[1].bytes, build_gmcp_sb(gmcp_hello_payload()));
  // The frame adds five bytes to the payload: IAC SB and the option in front, IAC SE behind. So 58
  // becomes 63 here, and 113 becomes 118 below.
  EXPECT_EQ(w[1].bytes.size(), 63u);
  EXPECT_EQ(w[2].bytes, build_gmcp_sb(gmcp_supports_payload()));
  EXPECT_EQ(w[2].bytes.size(), 118u);
  EXPECT_EQ(w[3].bytes, B({255, 251, 3}));
  // Timers never fire early: each pause is at least the spacing.
  EXPECT_GE(w[1].at - w[0].at, std::chrono::milliseconds(50));
  EXPECT_GE(w[2].at - w[1].at, std::chrono::milliseconds(50));
  EXPECT_EQ(s.text, "t");
  EXPECT_FALSE(s.peer.gmcp);  // negotiating is not a message
}

// Runs its own coroutine rather than feed, because the buffer size has to be sampled after each
// batch.
TEST(HostileInput, EndlessSubnegotiationIsCappedThenDropped) {
  Session s;
  std::vector<Bytes> batches;
  batches.push_back(cat({S("before"), B({255, 250, 201}), S("Huge ")}));
  Bytes chunk(64 * 1024, 'x');
  // A newline must neither end the subnegotiation nor let the bytes after it through as text.
  chunk[100] = '\n';
  std::size_t peak = 0;
  asio::io_context io;
  EventSink sink = [&](OutputEvent e) { s.events.push_back(std::move(e)); };
  auto fut = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        s.text += co_await process_telnet_data(s.peer, batches[0], sink, s.state);
        for (int i = 0; i < 40; ++i) {  // 2.5 MiB, past the cap
          s.text += co_await process_telnet_data(s.peer, chunk, sink, s.state);
          peak = std::max(peak, s.state.sb_buf.size());
        }
        // The ending of the oversized message must still be recognised after its content was
        // dropped; otherwise "after" and the next message would be swallowed as well.
        Bytes tail = cat({B({255, 240}), S("after"), B({255, 250, 201}), S("Core.Ping"), B({255, 240})});
        s.text += co_await process_telnet_data(s.peer, tail, sink, s.state);
      },
      asio::use_future);
  io.run();
  fut.get();
  EXPECT_LE(peak, kMaxSubnegotiation);
  EXPECT_TRUE(s.state.sb_buf.empty());
  EXPECT_EQ(s.text, "beforeafter");
  // Only the small message after the dropped one is delivered.
  EXPECT_EQ(s.events, (std::vector<OutputEvent>{GmcpEvent{"Core.Ping", "{}"}}));
}

TEST(HostileInput, SubnegotiationJustUnderTheCapIsDelivered) {
  Session s;
  Bytes payload = cat({S("Big "), Bytes(kMaxSubnegotiation - 5, 'a')});  // with the option byte: the cap exactly
  s.feed(cat({B({255, 250, 201}), payload, B({255, 240})}));
  ASSERT_EQ(s.events.size(), 1u);
  // The module name and its space take 4 bytes and the option byte 1, which leaves the cap minus 5
  // for the data.
  EXPECT_EQ(std::get<GmcpEvent>(s.events[0]).data.size(), kMaxSubnegotiation - 5);
}

}  // namespace
}  // namespace brimble::telnet
