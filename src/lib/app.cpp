#include "lib/app.hpp"

#include <algorithm>

namespace brimble {

App::App(Shell& shell, unsigned runtime_threads)
    : shell_(shell), work_(asio::make_work_guard(io_)) {
  unsigned n = runtime_threads ? runtime_threads : std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

App::~App() {
  stop();
  // The shared state holds sockets and timers of the runtime: release them while it still exists.
  state.reset();
}

void App::stop() {
  stopping_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  pool_.stop();
  outside_.stop();
  pool_.join();
  outside_.join();
}

}  // namespace brimble
