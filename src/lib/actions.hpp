#pragma once
// The runner of action lists (triggers, timers, vitals).
#include <asio/awaitable.hpp>
#include <functional>
#include <vector>

#include "trigger/action.hpp"

namespace brimble {

class App;

// Hooks for the actions that reach into the session; empty hooks skip their actions.
struct ActionHooks {
  // The command pipeline's entry for "SendCommand".
  std::function<asio::awaitable<void>(App&, std::string)> send_command;
  // Timer start and stop by name, under the state lock.
  std::function<asio::awaitable<void>(App&, std::string)> start_timer_by_name;
  std::function<asio::awaitable<void>(App&, std::string)> stop_timer_by_name;
};

ActionHooks& action_hooks();

// Runs the actions in order, each finished before the next; failures are discarded.
asio::awaitable<void> execute_actions(App& app, std::vector<TriggerAction> actions);

// Runs them in a task of their own and returns at once.
std::function<void(std::vector<TriggerAction>)> run_actions_for(App& app);

}  // namespace brimble
