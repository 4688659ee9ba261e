#pragma once
// The application handle: the asynchronous runtime, the blocking pools and the shell.
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/shell.hpp"
#include "lib/version_check.hpp"

namespace brimble {

struct AppStateHolder;  // AppState behind its AsyncMutex (lib/app_state.hpp)

class App {
 public:
  explicit App(Shell& shell, unsigned runtime_threads = 0);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell() { return shell_; }
  asio::io_context& runtime() { return io_; }
  asio::thread_pool& blocking() { return pool_; }
  static constexpr unsigned kBlockingThreads = 4;
  // Requests to outside servers, which may take their whole time-outs: a pool of their own,
  // so slow servers never make local file work wait.
  asio::thread_pool& outside() { return outside_; }
  static constexpr unsigned kOutsideThreads = 4;

  // Set by the setup routine; null before it has run.
  std::shared_ptr<AppStateHolder> state;
  // The update offer found by the version check, as JSON text (read-only after setup).
  std::optional<std::string> update_info;

  // Stops the runtime and joins its threads (also done by the destructor).
  void stop();
  // Set once stop() begins: long work on the blocking pool checks it so the join is prompt.
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  Shell& shell_;
  std::atomic<bool> stopping_{false};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_{kBlockingThreads};
  asio::thread_pool outside_{kOutsideThreads};
  std::vector<std::thread> workers_;
};

// The start-up version check, on a thread of its own: its round trip runs while the
// display and the window are set up, and its 10 s count from here.
PendingVersionCheck start_version_check();

// The setup routine, run once on the UI thread after the main window exists, on the
// answer of `check`. Ends the process itself (status 0) when the version gate says so;
// otherwise calls `after_gate` before it touches the data folder.
void setup(App& app, PendingVersionCheck check, std::function<void()> after_gate);

}  // namespace brimble
