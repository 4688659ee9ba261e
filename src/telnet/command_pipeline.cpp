#include "telnet/command_pipeline.hpp"

#include <optional>
#include <vector>

#include "alias/alias.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "lib/app_state.hpp"
#include "speedwalk/walk.hpp"
#include "telnet/wait.hpp"

namespace brimble::telnet {

namespace {

asio::awaitable<std::optional<TelnetConnection>> current_connection(AppStateHolder& state) {
  auto g = co_await state.mutex.lock();
  co_return state.state.connection;
}

// One game command exactly as given: not split, trimmed, expanded or taken for a client
// command (a secret, or a command from the game's own links).
asio::awaitable<Result<void>> send_literal(App& app, AppStateHolder& state, std::string command, bool hidden) {
  // The game reads a line break as the end of a command.
  if (command.find_first_of("\r\n") != std::string::npos) co_return fail(kLineBreakText);
  auto conn = co_await current_connection(state);
  if (!conn) co_return Result<void>();
  co_await conn->send(command);
  app.shell().emit("command-sent", json::quote(hidden ? std::string() : command));
  co_return Result<void>();
}

}  // namespace

std::string alias_loop_notice(std::string_view piece) {
  return "[alias] stopped expanding \"" + std::string(piece) + "\" \u2014 too deep (possible alias loop).";
}

asio::awaitable<Result<void>> send_command(App& app, std::shared_ptr<AppStateHolder> state, std::string command,
                                           bool literal, bool hidden) {
  if (literal || hidden) co_return co_await send_literal(app, *state, std::move(command), hidden);
  if (command.starts_with("#walk ") || command.starts_with("#sw ")) {
    co_return co_await start_speedwalk(app, state, command.substr(command.find(' ') + 1));
  }
  if (command == "#walkcancel" || command == "#swcancel") {
    co_await speedwalk_cancel(state);
    co_return Result<void>();
  }
  co_return co_await send_command_internal(std::move(command), app, std::move(state));
}

asio::awaitable<Result<void>> send_command_internal(std::string command, App& app,
                                                    std::shared_ptr<AppStateHolder> state) {
  Shell& shell = app.shell();
  if (unicode::trim(command).empty()) {
    if (auto conn = co_await current_connection(*state)) {
      co_await conn->send("");
      shell.emit("command-sent", json::quote(""));
    }
    co_return Result<void>();
  }
  // The aliases are expanded from a copy (the patterns are shared, not compiled again), so
  // the state lock is never held for an expansion, however long the aliases make it.
  std::unique_ptr<AliasEngine> copy;
  std::uint64_t delay_ms = 0;
  {
    auto g = co_await state->mutex.lock();
    const AppState& s = state->state;
    copy = std::make_unique<AliasEngine>(s.alias_engine);
    if (s.active_profile) delay_ms = s.active_profile->inter_command_delay_ms;
  }
  AliasEngine& engine = *copy;
  std::size_t noticed = engine.limit_noticed.size();
  for (const std::string& piece : split_commands(command)) {
    std::vector<std::string> commands;
    bool limited = false;
    engine.expand_into(piece, 0, limited, commands);
    if (engine.limit_noticed.size() > noticed) {
      // Told once per alias and load, as if expanded in place.
      auto g = co_await state->mutex.lock();
      state->state.alias_engine.limit_noticed.insert(engine.limit_noticed.begin(), engine.limit_noticed.end());
      noticed = engine.limit_noticed.size();
    }
    if (limited) shell.emit("local-echo", json::quote(alias_loop_notice(piece)));
    for (std::size_t k = 0; k < commands.size(); ++k) {
      const std::string& cmd = commands[k];
      if (k > 0 && delay_ms > 0) co_await sleep_for_ms(delay_ms);
      if (cmd == "#echo") {
        shell.emit("local-echo", json::quote(""));
        continue;
      }
      if (cmd.starts_with("#echo ")) {
        shell.emit("local-echo", json::quote(std::string_view(cmd).substr(6)));
        continue;
      }
      auto conn = co_await current_connection(*state);
      if (!conn) continue;
      co_await conn->send(cmd);
      shell.emit("command-sent", json::quote(cmd));
    }
  }
  co_return Result<void>();
}

asio::awaitable<void> send_command_action(App& app, std::string command) {
  if (!app.state) co_return;
  co_await send_command_internal(std::move(command), app, app.state);
}

}  // namespace brimble::telnet
