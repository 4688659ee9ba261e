/*
 * Runs each speedwalk as a detached coroutine that works against the walk stored in the shared
 * state. Both starting functions go through install, which stores the walk under a fresh id and
 * spawns run_walker. The walker sends, records, reports and pauses, taking the state lock anew for
 * each look at the walk. Cancelling or replacing a walk only changes that state; the walker finds
 * out at its next check.
 */
#include "speedwalk/walk.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>

#include "base/record.hpp"
#include "lib/app_state.hpp"
#include "speedwalk/speedwalk.hpp"

namespace brimble {

namespace {

// Starts at 1, so the first walk differs from the 0 of a default SpeedwalkState.
std::atomic<std::uint64_t> g_next_walk_id{1};

// Needs the state lock. When it is false, the stored walk is gone or belongs to another walker and
// must be left alone.
bool holds(const AppState& s, std::uint64_t walk_id) { return s.speedwalk && s.speedwalk->walk_id == walk_id; }

void report(App& app, const SpeedwalkProgress& p) { app.shell().emit("speedwalk-progress", json::to_compact(p)); }

asio::awaitable<void> install(App& app, std::shared_ptr<AppStateHolder> state, std::vector<std::string> steps,
                              bool from_list, std::optional<telnet::CommandOrigin> origin) {
  std::uint64_t pause_ms;
  std::uint64_t id = g_next_walk_id.fetch_add(1);
  {
    auto g = co_await state->mutex.lock();
    pause_ms = state->state.settings.speedwalk_delay_ms;
    // Read under the same lock that installs the walk, so the connection cannot change between the
    // two.
    if (!origin) origin = telnet::origin_now(state->state);
    state->state.speedwalk = SpeedwalkState{steps, 0, false, id};
  }
  // With a setting of 50, a list pauses 150 ms while a parsed path keeps 50.
  if (from_list) pause_ms = std::max(pause_ms, kMinPathPauseMs);
  asio::co_spawn(app.runtime(), run_walker(app, state, id, std::move(steps), pause_ms, std::move(*origin)),
                 asio::detached);
}

}  // namespace

asio::awaitable<Result<void>> start_speedwalk(App& app, std::shared_ptr<AppStateHolder> state, std::string path,
                                              std::optional<telnet::CommandOrigin> origin) {
  auto steps = speedwalk::parse(path);
  if (!steps) co_return fail(steps.error());
  co_await install(app, std::move(state), std::move(*steps), false, std::move(origin));
  co_return Result<void>();
}

asio::awaitable<Result<void>> speedwalk_path(App& app, std::shared_ptr<AppStateHolder> state,
                                             std::vector<std::string> steps) {
  if (steps.empty()) co_return fail("Empty path");
  co_await install(app, std::move(state), std::move(steps), true, std::nullopt);
  co_return Result<void>();
}

asio::awaitable<void> speedwalk_cancel(std::shared_ptr<AppStateHolder> state) {
  auto g = co_await state->mutex.lock();
  if (state->state.speedwalk) state->state.speedwalk->cancelled = true;
}

asio::awaitable<void> run_walker(App& app, std::shared_ptr<AppStateHolder> state, std::uint64_t walk_id,
                                 std::vector<std::string> steps, std::uint64_t pause_ms,
                                 telnet::CommandOrigin origin) {
  const std::uint64_t n = steps.size();
  for (std::uint64_t k = 1; k <= n; ++k) {
    std::optional<telnet::TelnetConnection> conn;
    {
      auto g = co_await state->mutex.lock();
      AppState& s = state->state;
      if (!holds(s, walk_id)) co_return;
      // Another connection took this one's place: its game is not where this walk goes.
      if (!telnet::still_current(s, origin)) {
        s.speedwalk.reset();
        co_return;
      }
      // Step k has not been sent yet, so a cancel seen before the third of five steps reports 2 of
      // 5.
      if (s.speedwalk->cancelled) {
        report(app, {k - 1, n, "", false, true});
        co_return;
      }
      // Copied out so that the send below runs without the state lock.
      conn = s.connection;
    }
    const std::string& step = steps[k - 1];
    if (conn) co_await conn->send(step);
    {
      auto g = co_await state->mutex.lock();
      // Checked again because the walk may have been replaced while the send was suspended.
      if (holds(state->state, walk_id)) state->state.speedwalk->current = k;
    }
    report(app, {k, n, step, k == n, false});
    // No pause follows the last step. A false result means the connection ended, and the walk is
    // then cleared without a finished report.
    if (k < n && !co_await origin.end->sleep(pause_ms)) break;
  }
  auto g = co_await state->mutex.lock();
  if (holds(state->state, walk_id)) state->state.speedwalk.reset();
}

}  // namespace brimble
