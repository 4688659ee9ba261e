/*
 * Suspends the calling coroutine on a steady timer after capping the delay.
 */
#include "telnet/wait.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace brimble::telnet {

asio::awaitable<void> sleep_for_ms(std::uint64_t ms) {
  // 2^40 ms is about 1.1e18 ns, within a signed 64-bit nanosecond count.
  constexpr std::uint64_t kLongest = std::uint64_t(1) << 40;
  asio::steady_timer t(co_await asio::this_coro::executor,
                       std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kLongest))));
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace brimble::telnet
