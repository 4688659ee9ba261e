#pragma once
// The game session as the rest of the program sees it: the event sink of each
// connection with its short tasks (triggers per line, vitals per "char.vitals"
// message, the lost-connection clean-up) and the connect and disconnect commands.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.hpp"
#include "base/result.hpp"
#include "lib/app.hpp"
#include "telnet/command_origin.hpp"
#include "telnet/connection.hpp"
#include "telnet/connection_report.hpp"
#include "telnet/output_event.hpp"
#include "telnet/output_loop.hpp"
#include "trigger/trigger.hpp"

namespace brimble {
struct AppState;
struct AppStateHolder;
}

namespace brimble::telnet {

// Payload of "trigger-matches".
struct TriggerMatchEvent {
  std::uint64_t line_id = 0;
  std::vector<TriggerResult> results;
};

// What `connect` hands to a connection's processing loop.
struct SessionSink {
  EventSink sink;
  LoopHooks hooks;
  // What the connection's events have told the page, for `connect` to report it open.
  std::shared_ptr<ConnectionReport::Told> told;
};

// The sink and hooks `connect` makes for `conn`: a step's events go to the page together,
// counted in the connection's backlog; its lines are matched under one AppState lock, the
// highlights of lines that only paint go with the next hand-over while no earlier line waits,
// and the other lines that fired something are taken in order by one task. The lost-connection clean-up
// only touches `conn`'s session.
SessionSink make_event_sink(App& app, std::shared_ptr<AppStateHolder> state, const TelnetConnection& conn,
                            std::shared_ptr<ConnectionEnd> end);

// The one call into the trigger engine, with the AppState lock held: what `line` fired.
std::vector<TriggerResult> fired_triggers(AppState& s, const PassLine& line);
// A line of `origin`'s connection that fired: the actions of its triggers without a
// response delay in turn, at once; the delayed ones, each after its delay, and then
// "trigger-matches" (unless another connection has come up since) in a task of their own.
asio::awaitable<void> trigger_line_task(App& app, std::shared_ptr<AppStateHolder> state, std::uint64_t line_id,
                                        std::vector<TriggerResult> results, CommandOrigin origin);
// "char.vitals" messages of `origin`'s connection in order: each updates the vitals engine
// and emits "vitals-update", and the actions it fired start in a task of their own; a
// message is dropped once another connection has come up.
asio::awaitable<void> vitals_task(App& app, std::shared_ptr<AppStateHolder> state, std::vector<std::string> messages,
                                  CommandOrigin origin);
// A connection's vitals messages waiting for the state lock are folded, oldest first, past
// this many or this many bytes.
inline constexpr std::size_t kMaxWaitingVitals = 256;
inline constexpr std::size_t kMaxWaitingVitalsBytes = 1 << 20;
// `lost` names the connection that ended; a newer connection stored meanwhile is left alone.
asio::awaitable<void> lost_connection_task(App& app, std::shared_ptr<AppStateHolder> state,
                                           std::weak_ptr<InnerCell> lost);

// The `connect` command: closes an old connection and reports it "disconnected", starts the
// new one's processing task, connects, and on success stores it, auto-starts timers and
// reports "connected".
asio::awaitable<Result<void>> connect_session(App& app, std::shared_ptr<AppStateHolder> state, std::string host,
                                              std::uint16_t port, ConnectionOptions options = {});
// The `disconnect` command; never fails.
asio::awaitable<void> disconnect_session(App& app, std::shared_ptr<AppStateHolder> state);
// A page that starts during a connection first listens to `event` ("mud-status",
// "echo-mode"): it is told what the first page learned of the open connection from such
// events, queued at once: "connected" and then "mxp-enabled" when MXP is on; true when the
// server does the echo. Nothing without an open connection, nothing for other events.
void tell_new_page(App& app, AppStateHolder& state, std::string_view event);
// The `resend_gmcp_registration` command: "Not connected" without a connection.
asio::awaitable<Result<void>> resend_registration(std::shared_ptr<AppStateHolder> state);

}  // namespace brimble::telnet

namespace brimble::json {

template <>
struct RecordDef<telnet::TriggerMatchEvent> {
  static constexpr std::string_view name = "TriggerMatchEvent";
  static constexpr auto fields = std::make_tuple(req("line_id", &telnet::TriggerMatchEvent::line_id),
                                                 req("results", &telnet::TriggerMatchEvent::results));
};

}  // namespace brimble::json
