#pragma once
// Shared pieces of the session tests: an application with a fake shell and its own
// state, synchronous runs of tasks, and the fake server's received lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../lib/fake_shell.hpp"
#include "../support/eventually.hpp"
#include "../support/fake_game_server.hpp"
#include "lib/app.hpp"
#include "lib/app_state.hpp"

namespace brimble::testing {

using namespace std::chrono_literals;
using Step = FakeGameServer::Step;

// Runs `a` on `ex` and waits for it (at most `most`).
template <class Ex>
void run_on(Ex&& ex, asio::awaitable<void> a, std::chrono::seconds most = std::chrono::seconds(10)) {
  auto fut = asio::co_spawn(ex, std::move(a), asio::use_future);
  if (fut.wait_for(most) != std::future_status::ready) throw std::runtime_error("timed out waiting for the task");
  fut.get();
}

template <class T, class Ex>
T run_on(Ex&& ex, asio::awaitable<T> a, std::chrono::seconds most = std::chrono::seconds(10)) {
  std::optional<T> out;
  run_on(ex, [](asio::awaitable<T> a, std::optional<T>& out) -> asio::awaitable<void> {
    out.emplace(co_await std::move(a));
  }(std::move(a), out), most);
  return std::move(*out);
}

// One line the server received (CR LF stripped, telnet commands left out) and when
// its line feed arrived.
struct ServerLine {
  std::string text;
  FakeGameServer::Clock::time_point at;
};

inline std::vector<ServerLine> server_lines(const FakeGameServer& server) {
  std::vector<ServerLine> out;
  std::string cur;
  enum { Text, Iac, Verb, Sb, SbIac } st = Text;
  for (const auto& r : server.received()) {
    for (std::uint8_t b : r.bytes) {
      switch (st) {
        case Text:
          if (b == 255)
            st = Iac;
          else if (b == '\n') {
            if (!cur.empty() && cur.back() == '\r') cur.pop_back();
            out.push_back({std::move(cur), r.at});
            cur.clear();
          } else
            cur += static_cast<char>(b);
          break;
        case Iac:
          st = b == 250 ? Sb : (b >= 251 && b <= 254) ? Verb : Text;
          break;
        case Verb:
          st = Text;
          break;
        case Sb:
          if (b == 255) st = SbIac;
          break;
        case SbIac:
          st = b == 240 ? Text : Sb;
          break;
      }
    }
  }
  return out;
}

inline std::vector<std::string> server_texts(const FakeGameServer& server) {
  std::vector<std::string> out;
  for (auto& l : server_lines(server)) out.push_back(l.text);
  return out;
}

// An application with a fake shell, two runtime threads and a fresh AppState.
class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() { app.state = std::make_shared<AppStateHolder>(); }
  ~SessionFixture() override {
    app.stop();
    app.state.reset();  // sockets go while their runtime still exists
  }

  template <class T>
  T run(asio::awaitable<T> a, std::chrono::seconds most = std::chrono::seconds(10)) {
    return run_on(app.runtime(), std::move(a), most);
  }
  void run(asio::awaitable<void> a, std::chrono::seconds most = std::chrono::seconds(10)) {
    run_on(app.runtime(), std::move(a), most);
  }

  // Runs `f` on the state with the lock held.
  void with_state(const std::function<void(AppState&)>& f) {
    run([](std::shared_ptr<AppStateHolder> h, std::function<void(AppState&)> f) -> asio::awaitable<void> {
      auto g = co_await h->mutex.lock();
      f(h->state);
    }(app.state, f));
  }

  std::vector<std::string> payloads(std::string_view name) {
    std::vector<std::string> out;
    for (auto& [n, p] : shell.events())
      if (n == name) out.push_back(p);
    return out;
  }
  bool wait_payloads(std::string_view name, std::size_t n, std::chrono::milliseconds most = 5000ms) {
    return eventually([&] { return payloads(name).size() >= n; }, most);
  }

  FakeShell shell;
  App app{shell, 2};
};

}  // namespace brimble::testing
