#include "telnet/command_pipeline.hpp"

#include <optional>
#include <vector>

#include "alias/alias.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "lib/app_state.hpp"
#include "speedwalk/walk.hpp"

namespace brimble::telnet {

namespace {

// What one command of an expansion does. Game text carries a mark before its first
// character, so it never starts any of the client's own commands.
struct Step {
  enum Kind { Send, Walk, WalkCancel, Echo } kind = Send;
  std::string text;  // sent or shown, or the walk's path; marks removed
};

Step read_step(std::string_view cmd) {
  auto rest = [&](std::size_t n) { return without_game_marks(cmd.substr(n)); };
  if (cmd.starts_with("#walk ")) return {Step::Walk, rest(6)};
  if (cmd.starts_with("#sw ")) return {Step::Walk, rest(4)};
  if (cmd == "#walkcancel" || cmd == "#swcancel") return {Step::WalkCancel, {}};
  if (cmd == "#echo") return {Step::Echo, {}};
  if (cmd.starts_with("#echo ")) return {Step::Echo, rest(6)};
  return {Step::Send, without_game_marks(cmd)};
}

// Whether the list goes on (its connection, or the time without one, is still the current
// one), and where its next command goes.
asio::awaitable<bool> goes_on(AppStateHolder& state, const CommandOrigin& origin,
                              std::optional<TelnetConnection>& conn) {
  auto g = co_await state.mutex.lock();
  if (!still_current(state.state, origin)) co_return false;
  conn = state.state.connection;
  co_return true;
}

// A hidden line (a password) is reported as sent, never with its text.
asio::awaitable<void> send_on(App& app, std::optional<TelnetConnection>& conn, const std::string& text,
                              bool hidden = false) {
  if (!conn) co_return;  // without a connection commands are dropped
  co_await conn->send(text);
  app.shell().emit("command-sent", json::quote(hidden ? std::string() : text));
}

// One game command exactly as given: not split, trimmed, expanded or taken for a client
// command (a secret, or a command from the game's own links).
asio::awaitable<Result<void>> send_literal(App& app, AppStateHolder& state, std::string command, bool hidden) {
  // The game reads a line break as the end of a command.
  if (command.find_first_of("\r\n") != std::string::npos) co_return fail(kLineBreakText);
  std::optional<TelnetConnection> conn;
  if (co_await goes_on(state, co_await current_origin(state), conn)) co_await send_on(app, conn, command, hidden);
  co_return Result<void>();
}

}  // namespace

std::string alias_loop_notice(std::string_view piece) {
  return "[alias] stopped expanding \"" + std::string(piece) + "\" \u2014 too deep (possible alias loop).";
}

asio::awaitable<Result<void>> send_command(App& app, std::shared_ptr<AppStateHolder> state, std::string command,
                                           bool literal, bool hidden) {
  if (literal || hidden) co_return co_await send_literal(app, *state, std::move(command), hidden);
  auto origin = co_await current_origin(*state);
  co_return co_await send_command_internal(app, std::move(state), std::move(command), std::move(origin));
}

asio::awaitable<Result<void>> send_command_internal(App& app, std::shared_ptr<AppStateHolder> state,
                                                    std::string text, CommandOrigin origin) {
  Shell& shell = app.shell();
  // An empty line is one command: the game reads it as "again" or "go on".
  std::optional<TelnetConnection> conn;
  if (unicode::trim(without_game_marks(text)).empty()) {
    if (co_await goes_on(*state, origin, conn)) co_await send_on(app, conn, "");
    co_return Result<void>();
  }
  // The aliases are expanded from a copy (the patterns are shared, not compiled again), so
  // the state lock is never held for an expansion, however long the aliases make it.
  std::unique_ptr<AliasEngine> copy;
  std::uint64_t delay_ms = 0;
  {
    auto g = co_await state->mutex.lock();
    const AppState& s = state->state;
    if (!still_current(s, origin)) co_return Result<void>();
    copy = std::make_unique<AliasEngine>(s.alias_engine);
    if (s.active_profile) delay_ms = s.active_profile->inter_command_delay_ms;
  }
  AliasEngine& engine = *copy;
  std::size_t noticed = engine.limit_noticed.size();
  Result<void> answer;
  for (const std::string& piece : split_commands(text)) {
    std::vector<std::string> commands;
    bool limited = false;
    engine.expand_into(piece, 0, limited, commands);
    if (engine.limit_noticed.size() > noticed) {
      // Told once per alias and load, as if expanded in place.
      auto g = co_await state->mutex.lock();
      state->state.alias_engine.limit_noticed.insert(engine.limit_noticed.begin(), engine.limit_noticed.end());
      noticed = engine.limit_noticed.size();
    }
    if (limited) shell.emit("local-echo", json::quote(alias_loop_notice(without_game_marks(piece))));
    for (std::size_t k = 0; k < commands.size(); ++k) {
      if (k > 0 && delay_ms > 0 && !co_await origin.end->sleep(delay_ms)) co_return answer;
      if (!co_await goes_on(*state, origin, conn)) co_return answer;
      Step step = read_step(commands[k]);
      switch (step.kind) {
        case Step::Walk:
          if (auto r = co_await start_speedwalk(app, state, std::move(step.text), origin); !r && answer) answer = r;
          break;
        case Step::WalkCancel:
          co_await speedwalk_cancel(state);
          break;
        case Step::Echo:
          shell.emit("local-echo", json::quote(step.text));
          break;
        case Step::Send:
          co_await send_on(app, conn, step.text);
          break;
      }
    }
  }
  co_return answer;
}

asio::awaitable<void> send_command_action(App& app, std::string command, CommandOrigin origin) {
  if (!app.state) co_return;
  co_await send_command_internal(app, app.state, std::move(command), std::move(origin));
}

}  // namespace brimble::telnet
