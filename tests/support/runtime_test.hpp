/*
 * Runs coroutines to completion from a test body: each is spawned on an io_context served by two
 * threads while the calling thread blocks on a future. The overload that returns a value wraps its
 * task in a void one and passes that to the other.
 */
#pragma once
// A test fixture with a runtime of two threads, like the program's, so strands matter.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brimble::testing {

class RuntimeTest : public ::testing::Test {
 protected:
  // Without the guard, run() would return as soon as the context had nothing to do.
  RuntimeTest() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~RuntimeTest() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // co_spawn wants default-constructible results; Result<T> is not.
  template <class T>
  T run(asio::awaitable<T> a, std::chrono::seconds most = std::chrono::seconds(10)) {
    std::optional<T> out;
    // The lambda captures nothing: parameters live on in the coroutine frame, whereas captures
    // would die with the temporary lambda.
    run([](asio::awaitable<T> a, std::optional<T>& out) -> asio::awaitable<void> {
      out.emplace(co_await std::move(a));
    }(std::move(a), out), most);
    return std::move(*out);
  }
  void run(asio::awaitable<void> a, std::chrono::seconds most = std::chrono::seconds(10)) {
    auto fut = asio::co_spawn(io_, std::move(a), asio::use_future);
    if (fut.wait_for(most) != std::future_status::ready) throw std::runtime_error("timed out waiting for the task");
    // Rethrows whatever exception escaped the task.
    fut.get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace brimble::testing
