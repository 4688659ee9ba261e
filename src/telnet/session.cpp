#include "telnet/session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/execution/blocking.hpp>
#include <asio/require.hpp>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "lib/actions.hpp"
#include "lib/app_state.hpp"
#include "telnet/output_loop.hpp"
#include "vitals/vitals.hpp"

namespace brimble::telnet {

namespace {

std::uint64_t draw_delay(std::uint64_t lo, std::uint64_t hi) {
  // The trigger editor lets a minimum above the maximum through; take the bounds either way round.
  if (lo > hi) std::swap(lo, hi);
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
}

// A change of the open connection and its "mud-status", in one step for a page that starts now.
void report_status(App& app, AppStateHolder& state, const char* status, std::shared_ptr<ConnectionReport::Told> open) {
  std::lock_guard l(state.report.mutex);
  state.report.open = std::move(open);
  app.shell().emit("mud-status", json::quote(status));
}

// Where the processing loop starts its tasks: beside it, never inside its step, which an
// io_context executor would otherwise do on the calling thread.
auto beside_the_loop(App& app) { return asio::require(app.runtime().get_executor(), asio::execution::blocking.never); }

}  // namespace

std::vector<TriggerResult> fired_triggers(AppState& s, const PassLine& line) {
  return s.trigger_engine.process_line(line.plain, line.segments);
}

namespace {

// A fired line and what its triggers did.
using FiredLine = std::pair<std::uint64_t, std::vector<TriggerResult>>;

// "trigger-matches" for each line in turn, unless another connection has come up since.
asio::awaitable<void> report_matches(App& app, AppStateHolder& state, std::vector<FiredLine> lines,
                                     const CommandOrigin& origin) {
  std::vector<std::string> payloads;
  payloads.reserve(lines.size());
  for (auto& [line_id, results] : lines) {
    // The page shows a command as it went to the game.
    for (TriggerResult& r : results)
      for (TriggerAction& a : r.actions)
        if (auto* x = std::get_if<action::SendCommand>(&a)) x->command = without_game_marks(x->command);
    payloads.push_back(json::to_compact(TriggerMatchEvent{line_id, std::move(results)}));
  }
  // Line ids start again with each connection: once another one is up, the page's newest
  // line with this id may be one of its lines, so the highlight is dropped. Emitted under
  // the lock, so no line of a connection stored after the check comes before it.
  auto g = co_await state.mutex.lock();
  const auto& now = state.state.connection;
  if (now && now->inner != origin.connection.lock()) co_return;
  for (std::string& p : payloads) app.shell().emit("trigger-matches", std::move(p));
}

// The triggers of a line that wait for their response delay, each in turn, then the line's report.
asio::awaitable<void> delayed_triggers(App& app, std::shared_ptr<AppStateHolder> state, std::uint64_t line_id,
                                       std::vector<TriggerResult> results, CommandOrigin origin) {
  for (const TriggerResult& r : results) {
    if (!r.response_delay_enabled) continue;
    std::uint64_t ms = draw_delay(r.response_delay_min_ms, r.response_delay_max_ms);
    if (ms > 0 && !co_await origin.end->sleep(ms)) co_return;
    co_await execute_actions(app, r.actions, origin);
  }
  std::vector<FiredLine> line;
  line.emplace_back(line_id, std::move(results));
  co_await report_matches(app, *state, std::move(line), origin);
}

}  // namespace

asio::awaitable<void> trigger_line_task(App& app, std::shared_ptr<AppStateHolder> state, std::uint64_t line_id,
                                        std::vector<TriggerResult> results, CommandOrigin origin) {
  if (results.empty()) co_return;
  bool delayed = false;
  for (const TriggerResult& r : results) {
    if (r.response_delay_enabled)
      delayed = true;
    else
      co_await execute_actions(app, r.actions, origin);
  }
  if (!delayed) {
    std::vector<FiredLine> line;
    line.emplace_back(line_id, std::move(results));
    co_await report_matches(app, *state, std::move(line), origin);
    co_return;
  }
  asio::co_spawn(beside_the_loop(app), delayed_triggers(app, state, line_id, std::move(results), std::move(origin)),
                 asio::detached);
}

namespace {

asio::awaitable<void> run_fired_vitals(App& app, std::vector<std::vector<TriggerAction>> fired,
                                       CommandOrigin origin) {
  for (auto& actions : fired) co_await execute_actions(app, std::move(actions), origin);
}

}  // namespace

asio::awaitable<void> vitals_task(App& app, std::shared_ptr<AppStateHolder> state, std::vector<std::string> messages,
                                  CommandOrigin origin) {
  // Each message's update and report in turn; its actions run on their own, so a command
  // list spaced by the profile's delay holds back neither the next report nor its triggers.
  for (const std::string& data : messages) {
    std::vector<std::vector<TriggerAction>> fired;
    {
      auto g = co_await state->mutex.lock();
      // Once another connection is up these values are of another session, as are the
      // commands they would fire. Reported under the lock, so no event of a connection
      // stored after the check comes before it.
      const auto& now = state->state.connection;
      if (now && now->inner != origin.connection.lock()) continue;
      fired = state->state.vitals_engine.update_vitals(data);
      app.shell().emit("vitals-update", json::to_compact(state->state.vitals_engine.state));
    }
    if (!fired.empty())
      asio::co_spawn(beside_the_loop(app), run_fired_vitals(app, std::move(fired), origin), asio::detached);
  }
}

namespace {

// What ends with the current connection, whichever way it ends: its timers, its walk and
// the waits of its command lists.
void end_connection_lists(AppState& s) {
  s.timer_engine.stop_all();
  s.speedwalk.reset();
  if (auto end = std::exchange(s.connection_end, nullptr)) end->end();
}

}  // namespace

asio::awaitable<void> lost_connection_task(App& app, std::shared_ptr<AppStateHolder> state,
                                           std::weak_ptr<InnerCell> lost) {
  {
    auto g = co_await state->mutex.lock();
    AppState& s = state->state;
    // A `connect` that took the lock first may have stored a newer connection: that one,
    // with its timers and walk, is not ours to end.
    if (s.connection && s.connection->inner != lost.lock()) co_return;
    end_connection_lists(s);
    s.connection.reset();
    // Under the lock: a `connect` waiting for it reports its "connected" after this.
    report_status(app, *state, "connection-lost", nullptr);
  }
}

namespace {

// One connection's road to the page and the engines. Only its processing loop uses it,
// one step at a time, so it needs no lock of its own.
struct SessionOutput {
  App* app = nullptr;
  std::shared_ptr<AppStateHolder> state;
  std::weak_ptr<InnerCell> identity;
  CommandOrigin origin;  // of the lists this connection's lines and messages start
  std::shared_ptr<EventBacklog> backlog = std::make_shared<EventBacklog>();
  std::vector<PageEvent> events;     // of the current step
  std::vector<std::string> vitals;   // "char.vitals" data of the current step
  // What this connection has told the page; the current step's changes to it.
  std::shared_ptr<ConnectionReport::Told> told = std::make_shared<ConnectionReport::Told>();
  std::optional<bool> echo_change;
  bool mxp_change = false;
  // The connection's vitals messages not yet handled, taken in order by one task at a
  // time: a task per message cost a fight's flood a spawn and a wake-up every few
  // lines, and tasks side by side could report an older state last.
  struct VitalsQueue {
    std::mutex mutex;
    std::deque<std::string> waiting;
    std::size_t bytes = 0;
    bool running = false;

    // While the state lock is held elsewhere, past the bounds the two oldest become one
    // message with the values of both: the latest vitals stay right and the reports in order.
    void push(std::string data) {
      bytes += data.size();
      waiting.push_back(std::move(data));
      while (waiting.size() > 1 && (waiting.size() > kMaxWaitingVitals || bytes > kMaxWaitingVitalsBytes)) {
        std::string merged = merge_vitals_data(waiting[0], waiting[1]);
        bytes -= waiting[0].size() + waiting[1].size();
        bytes += merged.size();
        waiting.pop_front();
        waiting.front() = std::move(merged);
      }
    }
  };
  std::shared_ptr<VitalsQueue> vitals_queue = std::make_shared<VitalsQueue>();
  // The lines that fired triggers, taken in order by one task at a time: the commands of
  // consecutive lines reach the game in the order of the lines.
  struct FiredLines {
    std::mutex mutex;
    std::deque<FiredLine> waiting;
    bool running = false;
  };
  std::shared_ptr<FiredLines> fired_lines = std::make_shared<FiredLines>();

  // The step's events in one hand-over, then its vitals messages, whose updates follow them.
  void flush() {
    {
      // A step that changes what the page knows hands its events over with the change.
      std::unique_lock<std::mutex> l;
      if (echo_change || mxp_change) {
        l = std::unique_lock(state->report.mutex);
        if (echo_change) told->server_echo = *echo_change;
        if (mxp_change) told->mxp = true;
        echo_change.reset();
        mxp_change = false;
      }
      app->shell().emit_all(events, backlog);
    }
    if (vitals.empty()) return;
    {
      std::lock_guard l(vitals_queue->mutex);
      for (auto& data : vitals) vitals_queue->push(std::move(data));
      vitals.clear();
      if (std::exchange(vitals_queue->running, true)) return;
    }
    asio::co_spawn(beside_the_loop(*app), take_vitals(*app, state, vitals_queue, origin), asio::detached);
  }

  static asio::awaitable<void> take_vitals(App& app, std::shared_ptr<AppStateHolder> state,
                                           std::shared_ptr<VitalsQueue> queue, CommandOrigin origin) {
    for (;;) {
      std::vector<std::string> messages;
      {
        std::lock_guard l(queue->mutex);
        if (queue->waiting.empty()) {
          queue->running = false;
          co_return;
        }
        messages.assign(std::make_move_iterator(queue->waiting.begin()), std::make_move_iterator(queue->waiting.end()));
        queue->waiting.clear();
        queue->bytes = 0;
      }
      // A failed message must not leave the queue marked as taken care of.
      try {
        co_await vitals_task(app, state, std::move(messages), origin);
      } catch (...) {
      }
    }
  }
};

// Whether the line's triggers only paint it: nothing to run, nothing to wait for.
bool only_paints(const std::vector<TriggerResult>& results) {
  for (const TriggerResult& r : results) {
    if (r.response_delay_enabled) return false;
    for (const TriggerAction& a : r.actions)
      if (!std::holds_alternative<action::Highlight>(a)) return false;
  }
  return true;
}

asio::awaitable<void> report_painted(SessionOutput& out, std::vector<FiredLine> lines) {
  if (lines.empty()) co_return;
  // A failed report must not leave the queue marked as taken care of.
  try {
    co_await report_matches(*out.app, *out.state, std::move(lines), out.origin);
  } catch (...) {
  }
}

asio::awaitable<void> take_fired_lines(std::shared_ptr<SessionOutput> out) {
  auto& fired = *out->fired_lines;
  for (;;) {
    std::deque<FiredLine> lines;
    {
      std::lock_guard l(fired.mutex);
      if (fired.waiting.empty()) {
        fired.running = false;
        co_return;
      }
      lines.swap(fired.waiting);
    }
    // Lines that only paint are reported together, under one state lock: in a flood one
    // lock a line kept the connection's own matching waiting. A line that runs something
    // reports those before it first, so the page's events keep their order.
    std::vector<FiredLine> painted;
    for (auto& line : lines) {
      if (only_paints(line.second)) {
        painted.push_back(std::move(line));
        continue;
      }
      co_await report_painted(*out, std::exchange(painted, {}));
      // A failed line must not leave the queue marked as taken care of.
      try {
        co_await trigger_line_task(*out->app, out->state, line.first, std::move(line.second), out->origin);
      } catch (...) {
      }
    }
    co_await report_painted(*out, std::move(painted));
  }
}

asio::awaitable<void> end_step(std::shared_ptr<SessionOutput> out, std::vector<PassLine> lines) {
  out->flush();
  if (lines.empty()) co_return;
  std::vector<FiredLine> fired;
  {
    auto g = co_await out->state->mutex.lock();
    for (const auto& line : lines)
      if (auto results = fired_triggers(out->state->state, line); !results.empty())
        fired.emplace_back(line.line_id, std::move(results));
  }
  if (fired.empty()) co_return;
  // The highlights of lines that only paint go to the page with the next hand-over (the
  // next step's lines, or the end of the pass), while no line before them waits for its
  // triggers: a flood's batches stay as many as without triggers, and the page gets a
  // step's lines while their triggers are matched.
  std::size_t with_events = 0;
  auto& queue = *out->fired_lines;
  {
    std::lock_guard l(queue.mutex);
    if (!queue.running)
      while (with_events < fired.size() && only_paints(fired[with_events].second)) ++with_events;
  }
  for (std::size_t i = 0; i < with_events; ++i)
    out->events.push_back(
        {"trigger-matches", json::to_compact(TriggerMatchEvent{fired[i].first, std::move(fired[i].second)})});
  if (with_events == fired.size()) co_return;
  // A line that runs something reports after those.
  out->flush();
  {
    std::lock_guard l(queue.mutex);
    for (std::size_t i = with_events; i < fired.size(); ++i) queue.waiting.push_back(std::move(fired[i]));
    if (std::exchange(queue.running, true)) co_return;
  }
  asio::co_spawn(beside_the_loop(*out->app), take_fired_lines(out), asio::detached);
}

}  // namespace

SessionSink make_event_sink(App& app, std::shared_ptr<AppStateHolder> state, const TelnetConnection& conn,
                            std::shared_ptr<ConnectionEnd> end) {
  auto out = std::make_shared<SessionOutput>();
  out->app = &app;
  out->state = std::move(state);
  out->identity = conn.inner;
  out->origin = CommandOrigin{conn.inner, std::move(end)};
  SessionSink s;
  s.sink = [out](const OutputEvent& event) {
    if (auto* line = std::get_if<LineEvent>(&event)) {
      if (auto parts = parts_of(*line))
        out->events.emplace_back("mud-output", std::move(*parts));
      else
        out->events.emplace_back("mud-output", to_json(*line));
    } else if (auto* gmcp = std::get_if<GmcpEvent>(&event)) {
      if (gmcp->module == "char.vitals") out->vitals.push_back(gmcp->data);
      out->events.push_back({"mud-output", to_json(event)});
    } else if (auto* echo = std::get_if<EchoModeEvent>(&event)) {
      out->events.push_back({"echo-mode", echo->active ? "true" : "false"});
      out->echo_change = echo->active;
    } else if (std::holds_alternative<MxpEnabledEvent>(event)) {
      out->events.push_back({"mud-status", json::quote("mxp-enabled")});
      out->mxp_change = true;
    } else if (std::holds_alternative<DisconnectedEvent>(event)) {
      out->flush();
      asio::co_spawn(out->app->runtime(), lost_connection_task(*out->app, out->state, out->identity),
                     asio::detached);
    }
  };
  s.hooks.backlog = out->backlog;
  s.hooks.end_step = [out](std::vector<PassLine> lines) { return end_step(out, std::move(lines)); };
  s.told = out->told;
  return s;
}

namespace {

// Calls off the connect in progress, if any, and puts `next` (may be empty) in its place.
void replace_pending_connect(AppStateHolder& state, std::shared_ptr<ConnectCancel> next) {
  std::shared_ptr<ConnectCancel> old;
  {
    std::lock_guard l(state.connect_mutex);
    old = std::exchange(state.pending_connect, std::move(next));
  }
  if (old) old->cancel();
}

void forget_pending_connect(AppStateHolder& state, const std::shared_ptr<ConnectCancel>& mine) {
  std::lock_guard l(state.connect_mutex);
  if (state.pending_connect == mine) state.pending_connect.reset();
}

}  // namespace

asio::awaitable<Result<void>> connect_session(App& app, std::shared_ptr<AppStateHolder> state, std::string host,
                                              std::uint16_t port, ConnectionOptions options) {
  auto cancel = std::make_shared<ConnectCancel>();
  replace_pending_connect(*state, cancel);
  auto g = co_await state->mutex.lock();
  AppState& s = state->state;
  // A later connect or a disconnect came while this one waited for the lock.
  if (cancel->cancelled()) co_return Result<void>(fail(std::string(kConnectCancelled)));
  if (auto old = std::exchange(s.connection, std::nullopt)) {
    end_connection_lists(s);
    co_await old->disconnect();
    // Told as a disconnect is, before the attempt, which may fail or take its time: the
    // open page shows nothing connected meanwhile, and a page that starts now is told the same.
    report_status(app, *state, "disconnected", nullptr);
  }
  TelnetConnection conn(app.runtime().get_executor(), options);
  auto end = std::make_shared<ConnectionEnd>();
  auto sink = make_event_sink(app, state, conn, end);
  auto told = sink.told;
  start_processing_task(conn, std::move(sink.sink), std::move(sink.hooks));
  auto r = co_await conn.connect(std::move(host), port, cancel);
  forget_pending_connect(*state, cancel);
  if (!r) co_return r;  // the processing task sees `stopped` and ends
  start_registration_fallback(conn);
  s.connection = conn;
  s.connection_end = std::move(end);
  s.timer_engine.auto_start();
  report_status(app, *state, "connected", std::move(told));
  co_return Result<void>();
}

asio::awaitable<void> disconnect_session(App& app, std::shared_ptr<AppStateHolder> state) {
  replace_pending_connect(*state, nullptr);
  auto g = co_await state->mutex.lock();
  AppState& s = state->state;
  end_connection_lists(s);
  if (auto old = std::exchange(s.connection, std::nullopt)) co_await old->disconnect();
  report_status(app, *state, "disconnected", nullptr);
}

void tell_new_page(App& app, AppStateHolder& state, std::string_view event) {
  std::lock_guard l(state.report.mutex);
  const auto& open = state.report.open;
  if (!open) return;
  if (event == "mud-status") {
    app.shell().emit("mud-status", json::quote("connected"));
    if (open->mxp) app.shell().emit("mud-status", json::quote("mxp-enabled"));
  } else if (event == "echo-mode" && open->server_echo) {
    app.shell().emit("echo-mode", "true");
  }
}

asio::awaitable<Result<void>> resend_registration(std::shared_ptr<AppStateHolder> state) {
  std::optional<TelnetConnection> conn;
  {
    auto g = co_await state->mutex.lock();
    conn = state->state.connection;
  }
  co_return co_await resend_gmcp_registration(std::move(conn));
}

}  // namespace brimble::telnet
