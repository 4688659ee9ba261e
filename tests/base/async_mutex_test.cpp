/*
 * Checks that a coroutine can keep an AsyncMutex across a timer wait without blocking the threads,
 * that waiters get it in the order they came, and that a guard can be moved and released. The
 * first test runs its coroutines on one io_context served by two threads; the second needs no
 * event loop.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <thread>

#include "base/async_mutex.hpp"

using namespace brimble;
using namespace std::chrono_literals;

namespace {

TEST(AsyncMutex, HandsOverInArrivalOrderWhileHolderSleeps) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<int> order;
  std::mutex order_mu;
  std::atomic<int> ticks{0};

  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto g = co_await m.lock();
    // Ten waiters arrive while we hold the lock across a timer wait.
    for (int k = 0; k < 10; ++k) {
      // k is copied because the loop moves on while the waiter is suspended.
      asio::co_spawn(io, [&, k]() -> asio::awaitable<void> {
        auto g2 = co_await m.lock();
        asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
        co_await t.async_wait(asio::use_awaitable);  // held across a wait
        std::lock_guard lk(order_mu);
        order.push_back(k);
      }, asio::detached);
      // The pause lets each waiter queue up before the next is spawned; with two threads the
      // arrival order would otherwise be open.
      asio::steady_timer gap(co_await asio::this_coro::executor, 1ms);
      co_await gap.async_wait(asio::use_awaitable);
    }
    asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
    co_await t.async_wait(asio::use_awaitable);
    EXPECT_TRUE(order.empty());
  }, asio::detached);

  // The threads keep serving other work while the waiters wait.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int k = 0; k < 20; ++k) {
      asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
      co_await t.async_wait(asio::use_awaitable);
      ++ticks;
    }
  }, asio::detached);

  // run() returns when no work is left, so after both joins the checks need no locking.
  std::thread a([&] { io.run(); });
  std::thread b([&] { io.run(); });
  a.join();
  b.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(ticks.load(), 20);
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, TryLockAndGuardMove) {
  AsyncMutex m;
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  EXPECT_FALSE(m.try_lock());
  // Moving the guard hands over the lock without releasing it.
  AsyncMutex::Guard moved = std::move(*g);
  EXPECT_TRUE(m.is_locked());
  moved.unlock();
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock());
}

}  // namespace
