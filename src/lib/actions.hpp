#pragma once
// The runner of action lists (triggers, timers, vitals).
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "telnet/command_origin.hpp"
#include "trigger/action.hpp"

namespace brimble {

class App;

// Hooks for the actions that reach into the session; an empty hook skips its actions.
struct ActionHooks {
  // The command pipeline's entry for "SendCommand", for the connection the actions run for.
  std::function<asio::awaitable<void>(App&, std::string, telnet::CommandOrigin)> send_command;
};

ActionHooks& action_hooks();

// Runs the actions in order, each finished before the next; failures are discarded.
// Their commands go to the connection of `origin` only.
// The state lock is taken only around the timer look-ups of "StartTimer" and "StopTimer".
asio::awaitable<void> execute_actions(App& app, std::vector<TriggerAction> actions, telnet::CommandOrigin origin);
// As above, for the connection current now.
asio::awaitable<void> execute_actions(App& app, std::vector<TriggerAction> actions);

// Runs them in a task of their own, for the connection current then, and returns at once.
std::function<void(std::vector<TriggerAction>)> run_actions_for(App& app);

// A sound file as a "data:" URL for the page's audio element. Any page script may ask, so
// only regular files named with one of the file dialog's six sound extensions, up to
// kMaxSoundFileBytes, are read.
inline constexpr std::uint64_t kMaxSoundFileBytes = 64ull << 20;
Result<std::string> read_sound_file(const std::string& path);

struct AppState;
// Wires the program's state to the runtime: where timer tasks run, and the match-limit
// notices of the trigger and alias engines as "local-message" events.
void connect_engines(App& app, AppState& state);

}  // namespace brimble
