#pragma once
// The page's command bridge: one table of named commands, arguments read
// strictly, replies as compact JSON or a plain error text.
#include <functional>
#include <string>
#include <string_view>

namespace brimble {

class App;

// ok: `json` is the compact JSON result. !ok: `json` is the plain error text.
// Called exactly once, from the UI thread for synchronous commands, else from a runtime thread.
using Reply = std::function<void(bool ok, std::string json)>;

class Dispatcher {
 public:
  explicit Dispatcher(App& app) : app_(app) {}

  // Takes one call of the page. An unknown name is answered with
  // "Command {name} not found" and false is returned.
  // Synchronous commands answer before this returns; asynchronous ones
  // start a task on the runtime and return at once.
  bool dispatch(std::string_view name, std::string_view args_json, Reply reply);
  // As above; `bytes_payload` marks a call whose arguments came as raw bytes.
  bool dispatch(std::string_view name, std::string_view args_json, Reply reply, bool bytes_payload);

  // A page that starts now listens to `event` for the first time: queues for it, at once,
  // what the first page learned from earlier events of that name (the connection's state).
  void tell_new_listener(std::string_view event);

 private:
  App& app_;
};

}  // namespace brimble
