#pragma once
// Hands a job to the blocking pool and resumes the calling task with its result.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>

#include "lib/app.hpp"
#include "lib/command.hpp"

namespace brimble {

// The job must be a named object in the caller's frame, which outlives the wait: g++ 12
// destroys a capturing lambda temporary inside a co_await expression twice (a double free
// of its captured strings), so temporaries are refused at compile time.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking(App& app, F& job) {
  using R = std::invoke_result_t<F&>;
  auto r = co_await asio::co_spawn(
      app.blocking(), [&job]() -> asio::awaitable<std::optional<R>> { co_return job(); }, asio::use_awaitable);
  co_return std::move(*r);
}
template <class F>
void on_blocking(App& app, F&& job) = delete;

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking(Call& c, F& job) {
  return on_blocking(c.app, job);
}
template <class F>
void on_blocking(Call& c, F&& job) = delete;

}  // namespace brimble
