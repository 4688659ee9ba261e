#pragma once
// Hands a job to a blocking pool and resumes the calling task with its result: on_blocking
// for local work (files, the map database, fc-list), on_outside for requests to outside
// servers, which have a pool of their own.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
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
asio::awaitable<std::invoke_result_t<F&>> on_pool(asio::thread_pool& pool, F& job) {
  using R = std::invoke_result_t<F&>;
  auto r = co_await asio::co_spawn(
      pool, [&job]() -> asio::awaitable<std::optional<R>> { co_return job(); }, asio::use_awaitable);
  co_return std::move(*r);
}
template <class F>
void on_pool(asio::thread_pool& pool, F&& job) = delete;

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking(App& app, F& job) {
  return on_pool(app.blocking(), job);
}
template <class F>
void on_blocking(App& app, F&& job) = delete;

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking(Call& c, F& job) {
  return on_pool(c.app.blocking(), job);
}
template <class F>
void on_blocking(Call& c, F&& job) = delete;

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_outside(App& app, F& job) {
  return on_pool(app.outside(), job);
}
template <class F>
void on_outside(App& app, F&& job) = delete;

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_outside(Call& c, F& job) {
  return on_pool(c.app.outside(), job);
}
template <class F>
void on_outside(Call& c, F&& job) = delete;

}  // namespace brimble
