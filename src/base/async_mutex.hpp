/*
 * Passes ownership straight from holder to holder. lock takes a free mutex at once or queues a
 * callback, and release pops the oldest callback while locked_ stays true, so a newcomer cannot
 * slip in between. mu_ guards just the flag and the queue for short moments; the long-held lock is
 * the Guard, which gives it back when unlocked, overwritten or destroyed. The mutex must outlive
 * its guards and waiters.
 */
#pragma once
// A FIFO-fair mutex for Asio coroutines: waiters are served in arrival order,
// the holder may keep it across co_await, and no thread blocks while waiting.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brimble {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = o.m_;
        o.m_ = nullptr;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      // m_ is cleared first, so a second unlock does nothing.
      if (m_) std::exchange(m_, nullptr)->release();
    }
    bool owns() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock() {
    {
      std::lock_guard lk(mu_);
      // Free means nobody waits either: release hands over to the next waiter directly.
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
    }
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          using H = decltype(handler);
          // std::function needs a copyable callable, and sharing the handler provides one even if
          // it can only be moved.
          auto h = std::make_shared<H>(std::move(handler));
          std::unique_lock lk(mu_);
          if (!locked_) {  // released between the fast path and here
            locked_ = true;
            lk.unlock();
            resume(h);
            return;
          }
          waiters_.push_back([h] { resume(h); });
        },
        asio::use_awaitable);
    // locked_ was already set for this waiter, either by the second check or by the holder that
    // handed over.
    co_return Guard(this);
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lk(mu_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

  bool is_locked() {
    std::lock_guard lk(mu_);
    return locked_;
  }

 private:
  template <class H>
  static void resume(const std::shared_ptr<H>& h) {
    // Posting keeps the waiter from running inside the release call of the previous holder.
    auto ex = asio::get_associated_executor(*h);
    asio::post(ex, [h]() mutable { std::move (*h)(); });
  }

  void release() {
    std::function<void()> next;
    {
      std::lock_guard lk(mu_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // Runs after mu_ is dropped, so nothing is posted under it.
    next();
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace brimble
