#pragma once
// A loopback game server for tests: runs on a thread of its own, sends scripted
// bytes to each client it accepts and records what it receives with timestamps.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brimble::testing {

using Bytes = std::vector<std::uint8_t>;
Bytes bytes_of(std::string_view s);

class FakeGameServer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Received {
    std::size_t client = 0;  // 0 for the first client accepted
    Clock::time_point at;
    Bytes bytes;
  };

  // One step of the script played to every client as it is accepted.
  struct Step {
    enum class Kind { Send, Delay, WaitFor, Close, Flood };
    Kind kind = Kind::Send;
    Bytes bytes;                       // Send, Flood: what to send; WaitFor: what to wait for
    std::chrono::milliseconds time{};  // Delay: how long; WaitFor, Flood: the most to wait
    std::uint64_t total = 0;           // Flood: how many bytes in all

    static Step send(Bytes b) { return {Kind::Send, std::move(b), {}}; }
    static Step send(std::string_view s) { return send(bytes_of(s)); }
    static Step delay(std::chrono::milliseconds d) { return {Kind::Delay, {}, d}; }
    // Waits until this client's received bytes contain `b` (or the time is up).
    static Step wait_for(std::string_view b, std::chrono::milliseconds most = std::chrono::seconds(5)) {
      return {Kind::WaitFor, bytes_of(b), most};
    }
    static Step close() { return {Kind::Close, {}, {}}; }
    // Sends `chunk` again and again, as fast as the client reads, until `total` bytes
    // (whole chunks) have gone, the time is up or the client has gone.
    static Step flood(std::string_view chunk, std::uint64_t total, std::chrono::milliseconds most) {
      return {Kind::Flood, bytes_of(chunk), most, total};
    }
  };

  // Listens on bind_address (an IPv4 or IPv6 literal); port 0 picks a free one.
  explicit FakeGameServer(std::string bind_address = "127.0.0.1", std::uint16_t port = 0);
  ~FakeGameServer();
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  std::uint16_t port() const { return port_; }
  void set_script(std::vector<Step> script);

  // To the latest client, now.
  void send(Bytes b);
  void send(std::string_view s) { send(bytes_of(s)); }
  // Closes the latest client's socket.
  void close_client();
  // Stops (or resumes) reading, so a client's writes back up in the kernel.
  void set_reading(bool on);

  bool wait_for_client(Clock::duration most = std::chrono::seconds(5));
  // Until the received bytes of all clients, joined, satisfy `pred`.
  bool wait_until(const std::function<bool(const Bytes&)>& pred, Clock::duration most = std::chrono::seconds(5));
  bool wait_for_bytes(std::size_t n, Clock::duration most = std::chrono::seconds(5));
  // Until the latest client has closed its side.
  bool wait_for_eof(Clock::duration most = std::chrono::seconds(5));

  // Bytes sent so far by Flood steps, to every client.
  std::uint64_t flooded() const { return flooded_.load(); }

  std::size_t clients() const;
  Clock::time_point accepted_at(std::size_t client) const;
  std::vector<Received> received() const;
  Bytes received_bytes() const;  // every client's bytes, in arrival order

 private:
  struct Client;
  void start_accept();
  void start_read(std::shared_ptr<Client> c);
  void run_script(std::shared_ptr<Client> c, std::size_t step);
  bool client_has(std::size_t client, const Bytes& needle) const;

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Step> script_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::vector<Received> received_;
  bool reading_ = true;
  std::atomic<std::uint64_t> flooded_{0};
};

// A listener that never completes a handshake: its accept queue is filled and
// nothing accepts, so further connection attempts hang.
class UnresponsiveListener {
 public:
  explicit UnresponsiveListener(std::string bind_address = "127.0.0.1");
  ~UnresponsiveListener();
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// A port on which nothing listens (bound once, then released).
std::uint16_t unused_port(const std::string& bind_address = "127.0.0.1");

}  // namespace brimble::testing
