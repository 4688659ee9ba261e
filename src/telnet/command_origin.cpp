/*
 * Ties a command list to the connection it started on and lets its pauses be cut short. origin_now
 * records the connection and its ConnectionEnd, still_current compares that record with the
 * present connection, and sleep registers a timer that end() cancels.
 */
#include "telnet/command_origin.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <vector>

#include "lib/app_state.hpp"

namespace brimble::telnet {

// The mutex guards the other members. Once ended is set it stays set, and no further timer is
// added.
struct ConnectionEnd::Waits {
  std::mutex mutex;
  bool ended = false;
  std::uint64_t next = 0;
  // Each wait's timer, with the strand it waits on: its cancel is posted there, so it
  // never races the wait it cuts short.
  std::unordered_map<std::uint64_t, std::shared_ptr<asio::steady_timer>> timers;
};

ConnectionEnd::ConnectionEnd() : waits_(std::make_shared<Waits>()) {}

void ConnectionEnd::end() {
  // Collected under the mutex, posted after it is released; each posted handler holds its timer
  // alive.
  std::vector<std::shared_ptr<asio::steady_timer>> woken;
  {
    std::lock_guard l(waits_->mutex);
    if (std::exchange(waits_->ended, true)) return;
    for (auto& [_, t] : waits_->timers) woken.push_back(t);
    waits_->timers.clear();
  }
  for (auto& t : woken) asio::post(t->get_executor(), [t] { t->cancel(); });
}

namespace {
// As sleep_for_ms: about 34 years, not a wrap-around to no wait at all.
constexpr std::uint64_t kLongestWaitMs = std::uint64_t(1) << 40;
}  // namespace

asio::awaitable<bool> ConnectionEnd::sleep(std::uint64_t ms) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The wait shares ownership of this state, so it does not depend on the ConnectionEnd object
  // while suspended.
  auto waits = waits_;
  co_return co_await asio::co_spawn(
      strand,
      [](std::shared_ptr<Waits> waits, asio::strand<asio::any_io_executor> strand,
         std::uint64_t ms) -> asio::awaitable<bool> {
        auto t = std::make_shared<asio::steady_timer>(
            strand, std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kLongestWaitMs))));
        std::uint64_t id;
        {
          std::lock_guard l(waits->mutex);
          // Checking and registering under one lock means an end() is either seen here or finds
          // the timer in the map. Its posted cancel must wait for the strand, which this coroutine
          // holds until async_wait is pending.
          if (waits->ended) co_return false;
          id = waits->next++;
          waits->timers.emplace(id, t);
        }
        asio::error_code ec;
        co_await t->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        std::lock_guard l(waits->mutex);
        waits->timers.erase(id);
        // Decided by the flag, not by ec: a timer that expired just as end() ran still gives
        // false.
        co_return !waits->ended;
      }(std::move(waits), strand, ms),
      asio::use_awaitable);
}

CommandOrigin origin_now(const AppState& s) {
  CommandOrigin o;
  if (s.connection) {
    o.connection = s.connection->inner;
    o.end = s.connection_end;
  }
  return o;
}

asio::awaitable<CommandOrigin> current_origin(AppStateHolder& state) {
  auto g = co_await state.mutex.lock();
  co_return origin_now(state.state);
}

bool still_current(const AppState& s, const CommandOrigin& origin) {
  // Ownership is compared rather than locked pointers: an expired origin would lock to null and
  // wrongly match having no connection.
  std::shared_ptr<InnerCell> now = s.connection ? s.connection->inner : nullptr;
  // The same connection, or none then and none now.
  return !origin.connection.owner_before(now) && !now.owner_before(origin.connection);
}

}  // namespace brimble::telnet
