/*
 * Exercises TelnetConnection and race_connect over real loopback sockets, against scripted
 * servers, listeners that leave a connect hanging, and ports that refuse. The fixture's run drives
 * one coroutine to its result, while the connection's reader gathers incoming bytes in a
 * mutex-guarded buffer in the background. Tests take bytes out of that buffer and pass them to
 * process_telnet_data themselves. Since reader and server run concurrently, expected results are
 * waited for with eventually or the server's wait methods, and sleeps serve mainly to show that
 * something does not happen.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>

#include "../support/eventually.hpp"
#include "../support/fake_game_server.hpp"
#include "../support/runtime_test.hpp"
#include "telnet/connection.hpp"

namespace brimble::telnet {
namespace {

using brimble::testing::Bytes;
using brimble::testing::bytes_of;
using brimble::testing::eventually;
using brimble::testing::FakeGameServer;
using Step = FakeGameServer::Step;
using brimble::testing::UnresponsiveListener;
using brimble::testing::unused_port;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Searches anywhere in the bytes, so it does not matter how the stream was cut into reads or what
// else arrived with it.
bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Needs an open descriptor: on failure fcntl gives -1, whose bits include the flag.
bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Finds out by starting a server on ::1; an exception of whatever kind counts as no IPv6, so tests
// can choose another setup instead of failing.
bool ipv6_loopback() {
  try {
    FakeGameServer probe("::1");
    return true;
  } catch (...) {
    return false;
  }
}

class ConnectionTest : public brimble::testing::RuntimeTest {
 protected:
  // Throws on failure because GoogleTest's ASSERT macros work only in functions that return void.
  // The exception carries the connect error into the test's failure.
  TelnetConnection connected(FakeGameServer& server, ConnectionOptions opts = {}) {
    TelnetConnection c(io_.get_executor(), opts);
    auto r = run(c.connect("127.0.0.1", server.port()));
    if (!r) throw std::runtime_error("connect failed: " + r.error());
    return c;
  }

  // Takes and empties the buffer under one lock, so bytes the reader adds meanwhile are neither
  // lost nor returned twice.
  static Bytes take_buffer(TelnetConnection& c) {
    std::lock_guard l(c.buffer->mutex);
    return std::exchange(c.buffer->bytes, {});
  }

};

TEST_F(ConnectionTest, LocalhostWithListenerOnOneFamilyConnects) {
  // Whatever "localhost" resolves to (127.0.0.1, maybe ::1 too), only IPv4 listens.
  FakeGameServer server("127.0.0.1");
  server.set_script({Step::send("Welcome\r\n")});
  TelnetConnection c(io_.get_executor());
  auto r = run(c.connect("localhost", server.port()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(c.closed->load());
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(c.buffer->mutex);
    return contains(c.buffer->bytes, bytes_of("Welcome\r\n"));
  }));
  run(c.send("look"));
  // Compares for equality: send adds the line ending, and nothing else may have been written
  // before it.
  EXPECT_TRUE(server.wait_until([](const Bytes& b) { return b == bytes_of("look\r\n"); }));
  run(c.disconnect());
}

TEST_F(ConnectionTest, RaceTakesTheAddressThatAnswers) {
  FakeGameServer server("127.0.0.1");
  std::vector<tcp::endpoint> eps;
  // Optional because its address is chosen at run time, and declared out here because the listener
  // must stay alive until the race is over.
  std::optional<UnresponsiveListener> hang;
  if (ipv6_loopback()) {
    hang.emplace("::1");
    // The address that hangs comes first in the list, so trying the addresses strictly one after
    // another would sit on it instead of reaching the server.
    eps.emplace_back(asio::ip::make_address("::1"), hang->port());
  } else {
    hang.emplace("127.0.0.1");
    eps.emplace_back(asio::ip::make_address("127.0.0.1"), hang->port());
  }
  eps.emplace_back(asio::ip::make_address("127.0.0.1"), server.port());
  auto r = run(race_connect(io_.get_executor(), eps, 30s));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->remote_endpoint().port(), server.port());
  EXPECT_TRUE(close_on_exec(r->native_handle()));
  EXPECT_TRUE(server.wait_for_client());
}

TEST_F(ConnectionTest, RaceClosesTheLosersThatConnectedToo) {
  FakeGameServer a, b;
  std::vector<tcp::endpoint> eps = {{asio::ip::make_address("127.0.0.1"), a.port()},
                                    {asio::ip::make_address("127.0.0.1"), b.port()}};
  auto r = run(race_connect(io_.get_executor(), eps, 30s));
  ASSERT_TRUE(r) << r.error();
  // Either server may win, so the loser is worked out from the port of the returned socket.
  FakeGameServer& loser = r->remote_endpoint().port() == a.port() ? b : a;
  FakeGameServer& winner = &loser == &a ? b : a;
  // Both handshakes may finish; only the loser's socket is closed.
  if (loser.wait_for_client(1s)) {
    EXPECT_TRUE(loser.wait_for_eof());
  }
  ASSERT_TRUE(winner.wait_for_client());
  // The winning socket is still held by r, so no end of stream may show up on its server.
  EXPECT_FALSE(winner.wait_for_eof(200ms));
}

TEST_F(ConnectionTest, RaceWhereAllRefuseGivesTheRefusal) {
  std::vector<tcp::endpoint> eps = {{asio::ip::make_address("127.0.0.1"), unused_port()},
                                    {asio::ip::make_address("127.0.0.1"), unused_port()}};
  auto r = run(race_connect(io_.get_executor(), eps, 30s));
  ASSERT_FALSE(r);
  // The expected text comes from the system's own message for a refusal, which tells this outcome
  // apart from the timeout text.
  EXPECT_EQ(r.error(), std::error_code(ECONNREFUSED, std::system_category()).message());
}

TEST_F(ConnectionTest, RaceLimitGivesTimedOut) {
  UnresponsiveListener a, b;
  std::vector<tcp::endpoint> eps = {{asio::ip::make_address("127.0.0.1"), a.port()},
                                    {asio::ip::make_address("127.0.0.1"), b.port()}};
  // Neither listener answers, so only the limit can end this race, and the error is a fixed text
  // rather than a system message.
  auto r = run(race_connect(io_.get_executor(), eps, 300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connection attempts timed out");
}

TEST_F(ConnectionTest, RefusedSingleAddressGivesTheSystemText) {
  TelnetConnection c(io_.get_executor());
  auto r = run(c.connect("127.0.0.1", unused_port()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Connection refused");
  // The two flags mean different things: stopped is true after a failed connect or a disconnect,
  // while closed reports an end that the reader noticed. Here there was no stream to end.
  EXPECT_TRUE(c.stopped->load());
  EXPECT_FALSE(c.closed->load());
  run(c.send("nowhere"));  // no writer: silently nothing
  run(c.disconnect());
}

TEST_F(ConnectionTest, KeepAliveOptionsAndCloseOnExecReadBack) {
  FakeGameServer server;
  auto c = connected(server);
  int fd = c.native_handle();
  // Must hold before the calls below, since they need a real descriptor.
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(close_on_exec(fd));
  // Uses EXPECT inside because ASSERT would not compile in a lambda that returns a value.
  auto get = [fd](int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(::getsockopt(fd, level, name, &v, &len), 0);
    return v;
  };
  // Compared with zero only, as a boolean option may read back as any non-zero number. The two
  // timings below are in seconds: 15 idle before the first probe, then 3 between probes.
  EXPECT_NE(get(SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 3);
  run(c.disconnect());
}

TEST(KeepAlive, RefusalWritesOneDiagnosticLine) {
  ::testing::internal::CaptureStderr();
  // Descriptor -1 makes the system call fail with "Bad file descriptor". The failure is reported
  // through the result and one line on stderr, not by an exception.
  EXPECT_FALSE(enable_keepalive(-1));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[telnet] failed to enable TCP keepalive: Bad file descriptor\n");
}

TEST_F(ConnectionTest, ReaderCollectsBytesAndNoticesTheEnd) {
  FakeGameServer server;
  // The pauses make separate reads likely, so the test also covers the reader appending to what it
  // already has.
  server.set_script({Step::send("one "), Step::delay(30ms), Step::send("two"),
                     Step::delay(30ms), Step::close()});
  auto c = connected(server);
  // Waiting for closed first means the reader has reached the end of the stream, so the buffer
  // must hold everything sent before it.
  ASSERT_TRUE(eventually([&] { return c.closed->load(); }));
  EXPECT_EQ(take_buffer(c), bytes_of("one two"));
  EXPECT_FALSE(c.stopped->load());
  // The reader empties the writer as it stops.
  EXPECT_TRUE(eventually([&] { return c.native_handle() == -1; }));
  run(c.send("late"));
}

TEST_F(ConnectionTest, DisconnectStopsTheReaderWithoutSettingClosed) {
  FakeGameServer server;
  auto c = connected(server);
  ASSERT_TRUE(server.wait_for_client());
  TelnetConnection copy = c;  // copies share everything
  // Disconnecting through the copy has to stop the original too, which the checks on c below
  // confirm.
  run(copy.disconnect());
  EXPECT_TRUE(server.wait_for_eof());
  EXPECT_TRUE(c.stopped->load());
  // Leaves the reader time to wind down, in case it would mistake the local disconnect for an end
  // by the peer.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(c.closed->load());
  run(c.send("after"));
  run(c.disconnect());  // twice: nothing further
  std::this_thread::sleep_for(50ms);
  // Nothing of "after" arrived, so a send after disconnect writes no bytes.
  EXPECT_TRUE(server.received_bytes().empty());
}

TEST_F(ConnectionTest, DisconnectIsNotHeldUpByAPeerThatStoppedReading) {
  FakeGameServer server;
  auto c = connected(server);
  ASSERT_TRUE(server.wait_for_client());
  server.set_reading(false);
  // Far more than the kernel buffers hold: this write can only end by being cancelled.
  auto stuck = asio::co_spawn(io_, c.send_raw(Bytes(256u << 20, 'x')), asio::use_future);
  std::this_thread::sleep_for(200ms);
  // Makes sure the write really is blocked; had it finished already, the disconnect below would
  // prove nothing.
  ASSERT_EQ(stuck.wait_for(0s), std::future_status::timeout) << "the peer never filled up";
  // The short limit is the point of the test: disconnect must not queue behind the blocked write.
  run(c.disconnect(), 10s);
  EXPECT_EQ(stuck.wait_for(10s), std::future_status::ready);
  // The lock is free again.
  run(c.send_raw(bytes_of("x")), 5s);
}

TEST_F(ConnectionTest, TheReaderStopsWhileTooMuchWaitsToBeProcessed) {
  FakeGameServer server;
  // 256 MiB, chosen well above the cap so that the flood cannot finish while the reader is paused.
  constexpr std::uint64_t kTotal = 256ull << 20;
  server.set_script({Step::flood(std::string(78, 'x') + "\r\n", kTotal, 60s)});
  auto c = connected(server);
  auto buffered = [&] {
    std::lock_guard l(c.buffer->mutex);
    return c.buffer->bytes.size();
  };
  // Settled: the buffer no longer grows and the server is stuck in its writes.
  auto settled = [&] {
    // Both counters are sampled 100 ms apart. An unchanged buffer at or above the cap shows a
    // paused reader, and an unchanged flood count shows that the pause has reached the server
    // through the full socket buffers.
    std::size_t before = buffered();
    std::uint64_t sent = server.flooded();
    std::this_thread::sleep_for(100ms);
    return before >= kMaxWaitingBytes && buffered() == before && server.flooded() == sent;
  };
  ASSERT_TRUE(eventually(settled, 30000ms));
  EXPECT_LE(buffered(), kMaxWaitingBytes + 8192) << "at most one read past the cap";
  EXPECT_LT(server.flooded(), kTotal);

  // Bytes the processing task holds count as waiting too.
  c.buffer->held.store(kMaxWaitingBytes);  // first, so the reader never sees room in between
  // Emptying the buffer alone must not restart the reader, because held still counts for the whole
  // cap.
  take_buffer(c);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(buffered(), 0u);
  // Only the counter changes here and nothing is called to wake the reader, so it has to notice
  // the room by itself.
  c.buffer->held.store(0);
  EXPECT_TRUE(eventually([&] { return buffered() >= kMaxWaitingBytes; }, 30000ms)) << "reading goes on";

  // A disconnect cuts the wait short.
  run(c.disconnect());
  EXPECT_TRUE(server.wait_for_eof());
}

TEST_F(ConnectionTest, WillGmcpOverLoopbackRegistersAboutFiftyMsApart) {
  FakeGameServer server;
  // Telnet IAC WILL for option 201, GMCP. The answer expected below starts with IAC DO, 255 253
  // 201, followed by the two registration messages.
  server.set_script({Step::send(Bytes{255, 251, 201})});
  auto c = connected(server);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(c.buffer->mutex);
    // TCP may deliver even three bytes in pieces, so the test waits for all of them before taking
    // the batch.
    return c.buffer->bytes.size() >= 3;
  }));
  Bytes batch = take_buffer(c);
  TelnetParserState state;
  std::vector<OutputEvent> events;
  EventSink sink = [&](OutputEvent e) { events.push_back(std::move(e)); };
  const auto t_send = FakeGameServer::Clock::now();
  run(c.process_telnet_data(batch, sink, state));

  Bytes hello = build_gmcp_sb(gmcp_hello_payload());
  Bytes supports = build_gmcp_sb(gmcp_supports_payload());
  ASSERT_TRUE(server.wait_for_bytes(3 + hello.size() + supports.size()));
  Bytes want{255, 253, 201};
  want.insert(want.end(), hello.begin(), hello.end());
  want.insert(want.end(), supports.begin(), supports.end());
  EXPECT_EQ(server.received_bytes(), want);
  // Arrival times of the three writes.
  auto rec = server.received();
  // Gives the arrival time of the record that holds a byte offset. With records of 3 and 40 bytes,
  // offset 3 is not below 3, so seen becomes 3 and the second record matches. An offset past the
  // end gives the clock's epoch, which would fail the checks below.
  auto arrival = [&](std::size_t offset) {
    std::size_t seen = 0;
    for (const auto& r : rec) {
      if (offset < seen + r.bytes.size()) return r.at;
      seen += r.bytes.size();
    }
    return FakeGameServer::Clock::time_point{};
  };
  // Measured from before the answer was sent: load can delay an arrival, which would
  // narrow the gap between two arrivals, but nothing arrives before it is sent.
  auto t_hello = arrival(3), t_supports = arrival(3 + hello.size());
  EXPECT_GE(t_hello - t_send, 50ms);
  // Two spacings of 50 ms lie before the second message: one ahead of hello, one between hello and
  // supports.
  EXPECT_GE(t_supports - t_send, 100ms);
  EXPECT_TRUE(events.empty());
  run(c.disconnect());
}

TEST_F(ConnectionTest, FallbackRegistersExactlyOnce) {
  FakeGameServer server;
  ConnectionOptions opts;
  // Short delays keep the test quick and let the 400 ms sleep below span several of them.
  opts.registration_fallback = 100ms;
  opts.registration_spacing = 10ms;
  auto c = connected(server, opts);
  start_registration_fallback(c);
  Bytes hello = build_gmcp_sb(gmcp_hello_payload());
  Bytes supports = build_gmcp_sb(gmcp_supports_payload());
  ASSERT_TRUE(server.wait_for_bytes(hello.size() + supports.size()));
  std::this_thread::sleep_for(400ms);  // several fallback delays more: nothing is repeated
  // No IAC DO in front this time: the server offered nothing, so only the two registration
  // messages go out.
  Bytes want = hello;
  want.insert(want.end(), supports.begin(), supports.end());
  EXPECT_EQ(server.received_bytes(), want);
  run(c.disconnect());
}

TEST_F(ConnectionTest, FallbackStaysQuietOnceGmcpArrived) {
  FakeGameServer server;
  // The literal is split after \xc9 because the "C" of "Char" is a hex digit and would be read as
  // part of the escape.
  server.set_script({Step::send(bytes_of("\xff\xfa\xc9" "Char.Vitals {}\xff\xf0"))});
  ConnectionOptions opts;
  opts.registration_fallback = 300ms;
  opts.registration_spacing = 10ms;
  auto c = connected(server, opts);
  start_registration_fallback(c);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(c.buffer->mutex);
    // 3 bytes of opening, 14 of "Char.Vitals {}" and 2 of closing make 19, so the whole message is
    // there.
    return c.buffer->bytes.size() >= 19;
  }));
  Bytes batch = take_buffer(c);
  TelnetParserState state;
  std::vector<OutputEvent> events;
  // Has to run before the 300 ms fallback expires, since it is the processing of the message that
  // marks GMCP as active, not its arrival in the buffer.
  run(c.process_telnet_data(batch, [&](OutputEvent e) { events.push_back(std::move(e)); }, state));
  ASSERT_EQ(events, (std::vector<OutputEvent>{GmcpEvent{"Char.Vitals", "{}"}}));
  EXPECT_TRUE(c.gmcp_active->load());
  // Twice the fallback delay, so a registration that was still due would have been sent by now.
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(server.received_bytes().empty());
  run(c.disconnect());
}

TEST_F(ConnectionTest, ResendRegistration) {
  // Without a connection the call reports an error, unlike the call after a disconnect at the end,
  // which succeeds and writes nothing.
  auto r = run(resend_gmcp_registration(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not connected");

  FakeGameServer server;
  ConnectionOptions opts;
  opts.registration_spacing = 10ms;
  auto c = connected(server, opts);
  ASSERT_TRUE(run(resend_gmcp_registration(c)));
  Bytes hello = build_gmcp_sb(gmcp_hello_payload());
  Bytes supports = build_gmcp_sb(gmcp_supports_payload());
  Bytes want = hello;
  want.insert(want.end(), supports.begin(), supports.end());
  // Waits for the exact bytes, hello before supports, with no negotiation in front.
  EXPECT_TRUE(server.wait_until([&](const Bytes& b) { return b == want; }));
  run(c.disconnect());
  // After a disconnect it is harmless: nothing is written.
  ASSERT_TRUE(run(resend_gmcp_registration(c)));
}

}  // namespace
}  // namespace brimble::telnet
