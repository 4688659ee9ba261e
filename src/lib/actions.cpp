#include "lib/actions.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/json.hpp"
#include "lib/app.hpp"

namespace brimble {

ActionHooks& action_hooks() {
  static ActionHooks hooks;
  return hooks;
}

asio::awaitable<void> execute_actions(App& app, std::vector<TriggerAction> actions) {
  auto& hooks = action_hooks();
  Shell& shell = app.shell();
  for (auto& a : actions) {
    try {
      if (auto* x = std::get_if<action::SendCommand>(&a)) {
        if (hooks.send_command) co_await hooks.send_command(app, x->command);
      } else if (auto* x = std::get_if<action::PlaySound>(&a)) {
        shell.emit("play-sound", json::quote(x->path));
      } else if (auto* x = std::get_if<action::StartTimer>(&a)) {
        if (hooks.start_timer_by_name) co_await hooks.start_timer_by_name(app, x->timer_name);
      } else if (auto* x = std::get_if<action::StopTimer>(&a)) {
        if (hooks.stop_timer_by_name) co_await hooks.stop_timer_by_name(app, x->timer_name);
      } else if (auto* x = std::get_if<action::LocalMessage>(&a)) {
        shell.emit("local-message", json::quote(x->message));
      } else if (auto* x = std::get_if<action::SpeakText>(&a)) {
        shell.emit("speak-text", json::quote(x->text));
      } else if (auto* x = std::get_if<action::RunScript>(&a)) {
        shell.emit("run-script", "{\"function_name\":" + json::quote(x->function_name) + "}");
      } else if (auto* x = std::get_if<action::ShowNotification>(&a)) {
        shell.notify(x->title, x->body);
      }
      // Highlight is painted by the page.
    } catch (const std::exception&) {
      // An action's failure never stops the ones after it.
    }
  }
}

std::function<void(std::vector<TriggerAction>)> run_actions_for(App& app) {
  return [&app](std::vector<TriggerAction> actions) {
    asio::co_spawn(app.runtime(), execute_actions(app, std::move(actions)), asio::detached);
  };
}

}  // namespace brimble
