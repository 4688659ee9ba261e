// The fake server itself: scripts run in order per client, receipts are timestamped.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "fake_game_server.hpp"

namespace brimble::testing {
namespace {

using asio::ip::tcp;
using Step = FakeGameServer::Step;
using namespace std::chrono_literals;

TEST(FakeGameServer, ScriptWaitsForInputAndRecordsIt) {
  FakeGameServer server;
  server.set_script({Step::send("login: "), Step::wait_for("bob\r\n"), Step::delay(30ms), Step::send("hi bob"),
                     Step::close()});
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  std::string got(7, '\0');
  asio::read(s, asio::buffer(got));
  EXPECT_EQ(got, "login: ");
  auto sent_at = FakeGameServer::Clock::now();
  asio::write(s, asio::buffer(std::string_view("bob\r\n")));
  std::string rest;
  std::error_code ec;
  asio::read(s, asio::dynamic_buffer(rest), ec);  // until the server closes
  EXPECT_EQ(rest, "hi bob");
  EXPECT_GE(FakeGameServer::Clock::now() - sent_at, 30ms);
  auto rec = server.received();
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(server.received_bytes(), bytes_of("bob\r\n"));
  EXPECT_EQ(rec.front().client, 0u);
  EXPECT_GE(rec.front().at, sent_at);
}

// A server ended while its writes and waits are still pending frees them with it (the leak
// checker of the sanitizer build sees what it would otherwise keep).
TEST(FakeGameServer, EndsMidFloodAndMidWaitHoldingNothing) {
  asio::io_context io;
  tcp::socket reader(io), waiter(io);
  {
    FakeGameServer server;
    server.set_script({Step::flood(std::string(1000, 'x') + "\r\n", 1ull << 30, 60s)});
    reader.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    ASSERT_TRUE(server.wait_for_client());
    // The client reads nothing, so the flood stops on a full socket with a write pending.
    for (int i = 0; i < 1000 && server.flooded() == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_GT(server.flooded(), 0u);
    server.set_script({Step::wait_for("never\r\n", 60s)});
    waiter.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    for (int i = 0; i < 1000 && server.clients() < 2; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(server.clients(), 2u);
  }
}

TEST(FakeGameServer, SendsToTheLatestClientAndSeesItsEnd) {
  FakeGameServer server;
  asio::io_context io;
  tcp::socket a(io), b(io);
  a.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  ASSERT_TRUE(server.wait_for_client());
  b.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  for (int i = 0; i < 500 && server.clients() < 2; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(server.clients(), 2u);
  server.send("to b");
  std::string got(4, '\0');
  asio::read(b, asio::buffer(got));
  EXPECT_EQ(got, "to b");
  b.shutdown(tcp::socket::shutdown_send);
  EXPECT_TRUE(server.wait_for_eof());
}

}  // namespace
}  // namespace brimble::testing
