#pragma once
// A shell whose events go through the program's own event queue, drained by a thread
// of its own in the UI thread's place: it can pause like a page that falls behind, and
// hands every event to a callback instead of keeping it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "../lib/fake_shell.hpp"
#include "lib/event_queue.hpp"

namespace brimble::testing {

class QueueShell : public FakeShell {
 public:
  using Handler = std::function<void(const Outgoing&)>;
  explicit QueueShell(Handler on_event) : on_event_(std::move(on_event)) {
    drainer_ = std::thread([this] { drain(); });
  }
  ~QueueShell() override {
    {
      std::lock_guard l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    drainer_.join();
  }

  void emit(std::string_view event, std::string payload) override { queue_.push_event(event, std::move(payload)); }
  void emit_all(std::vector<PageEvent>& events, const std::shared_ptr<EventBacklog>& backlog) override {
    queue_.push_events(events, backlog);
  }

  // A paused drainer takes nothing, like a page busy elsewhere.
  void set_draining(bool on) {
    {
      std::lock_guard l(m_);
      draining_ = on;
    }
    cv_.notify_all();
  }
  std::size_t queued() const { return queue_.size(); }

 private:
  void drain() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return quit_ || (draining_ && woken_); });
      if (quit_) return;
      woken_ = false;
      // Until an empty take ends the drain (the next push wakes again) or a pause stops it.
      while (draining_ && !quit_) {
        l.unlock();
        auto run = queue_.take(4096, 4 << 20);  // the page's own batch limits
        for (const auto& o : run) on_event_(o);
        l.lock();
        if (run.empty()) break;
        if (!draining_) woken_ = true;  // the queue still counts on this drain
      }
    }
  }

  Handler on_event_;
  std::mutex m_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool draining_ = true;
  bool woken_ = false;
  EventQueue queue_{[this] {
    {
      std::lock_guard l(m_);
      woken_ = true;
    }
    cv_.notify_all();
  }};
  std::thread drainer_;
};

}  // namespace brimble::testing
