// A server on 127.0.0.1 that repeats IAC WILL ECHO / IAC DO TTYPE for a few seconds and
// never reads, against the real connection and processing task. Prints the RSS growth,
// the "echo-mode" events emitted, the bytes the client wrote and how long `disconnect`
// took. The baseline, in the same run, is the same server sending plain text lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "lib/app.hpp"
#include "lib/app_state.hpp"
#include "lib/shell.hpp"
#include "telnet/session.hpp"

namespace {

using namespace std::chrono;
using namespace brimble;

struct CountingShell : Shell {
  std::atomic<std::size_t> echo{0}, lines{0};
  void emit(std::string_view event, std::string) override {
    if (event == "echo-mode") ++echo;
    if (event == "mud-output") ++lines;
  }
  std::optional<std::filesystem::path> app_data_dir() override { return std::nullopt; }
  std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }
  void message_box(std::string_view, std::string_view, std::string_view) override {}
  void pick_folder(std::string_view, std::function<void(std::optional<std::filesystem::path>)>) override {}
  void notify(std::string_view, std::string_view) override {}
  void restart() override {}
};

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string key;
  long v = 0;
  while (f >> key) {
    if (key == "VmRSS:") {
      f >> v;
      return v;
    }
    f.ignore(1 << 12, '\n');
  }
  return 0;
}

struct Figures {
  long rss_growth_kib;
  std::size_t echo_events;
  std::size_t lines;
  long long received_by_server;
  double disconnect_ms;
};

// Sends `chunk` over and over for `flood`, never reading (the bytes the client writes
// are counted from the socket's receive queue afterwards).
Figures run(const std::string& chunk, milliseconds flood) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t port = ntohs(a.sin_port);

  std::atomic<bool> stop{false};
  std::atomic<int> peer{-1};
  std::thread server([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    peer = fd;
    std::string big;
    while (big.size() + chunk.size() <= 65536) big += chunk;
    while (!stop) {
      if (::send(fd, big.data(), big.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) std::this_thread::sleep_for(1ms);
    }
  });

  CountingShell shell;
  Figures f{};
  {
    App app(shell, 2);
    app.state = std::make_shared<AppStateHolder>();
    long before = rss_kib();
    auto c = asio::co_spawn(app.runtime(), telnet::connect_session(app, app.state, "127.0.0.1", port), asio::use_future);
    c.get();
    std::this_thread::sleep_for(flood);
    f.rss_growth_kib = rss_kib() - before;
    auto t0 = steady_clock::now();
    auto d = asio::co_spawn(app.runtime(), telnet::disconnect_session(app, app.state), asio::use_future);
    d.get();
    f.disconnect_ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    stop = true;
    server.join();
    int queued = 0;
    ::ioctl(peer, FIONREAD, &queued);
    f.received_by_server = queued;
    f.echo_events = shell.echo;
    f.lines = shell.lines;
    app.stop();
    app.state.reset();
  }
  ::close(peer);
  ::close(listener);
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf("%-22s RSS +%8ld KiB  echo-mode events %9zu  lines %8zu  bytes written to server %9lld  disconnect %8.1f ms\n",
              name, f.rss_growth_kib, f.echo_events, f.lines, f.received_by_server, f.disconnect_ms);
}

}  // namespace

int main(int argc, char** argv) {
  milliseconds flood{argc > 1 ? std::atoi(argv[1]) : 3000};
  const std::string negotiation = "\xff\xfb\x01\xff\xfd\x18";
  const std::string text = std::string(78, 'x') + "\r\n";
  print("baseline: text flood", run(text, flood));
  print("negotiation flood", run(negotiation, flood));
}
