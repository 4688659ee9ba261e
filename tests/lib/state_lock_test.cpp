/*
 * Shows that commands waiting for the state lock are served in the order they arrived and do not
 * block the single runtime thread meanwhile. A coroutine holds the lock across a timer while
 * twenty saves queue up behind it; a command that needs no lock must answer in that time, and the
 * saves must then finish in order.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <future>

#include "fake_shell.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/setup.hpp"
#include "temp_dir.hpp"

using namespace brimble;
using namespace std::chrono_literals;

namespace {

TEST(StateLock, CommandsServedInArrivalOrderWhileRuntimeStaysFree) {
  brimble::testing::TempDir t;
  brimble::testing::FakeShell shell;
  shell.data_dir = t / "data";
  App app(shell, 1);  // one runtime thread: tasks reach the lock in the order they were started
  SetupSteps steps;
  steps.roots = ResourceRoots{t / "res", {}};
  ASSERT_TRUE(run_setup(app, steps));
  Dispatcher d(app);

  // A holder keeps the lock across a wait.
  std::promise<void> held, release_now;
  asio::co_spawn(app.runtime(), [&]() -> asio::awaitable<void> {
    auto g = co_await app.state->mutex.lock();
    held.set_value();
    asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
    co_await timer.async_wait(asio::use_awaitable);
  }, asio::detached);
  // Without this wait the first saves could take the lock before the holder does.
  held.get_future().wait();

  std::mutex mu;
  std::vector<int> replies;
  std::promise<void> all_done;
  constexpr int kCalls = 20;
  for (int k = 0; k < kCalls; ++k) {
    std::string args = R"({"newSettings":{"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"theme":"t)" +
                       std::to_string(k) + "\"}}";
    d.dispatch("save_settings", args, [&, k](bool ok, std::string text) {
      EXPECT_TRUE(ok) << text;
      std::lock_guard lk(mu);
      replies.push_back(k);
      if (replies.size() == kCalls) all_done.set_value();
    });
  }
  // The one runtime thread is not blocked by the waiting commands: a command without the lock answers.
  std::promise<std::string> free_reply;
  d.dispatch("get_changelog", "{}", [&](bool, std::string text) { free_reply.set_value(text); });
  auto fr = free_reply.get_future();
  // The limit is shorter than the holder's 300 ms, so a reply that had to wait for the lock would
  // normally come too late.
  ASSERT_EQ(fr.wait_for(200ms), std::future_status::ready);
  {
    std::lock_guard lk(mu);
    EXPECT_TRUE(replies.empty());  // still waiting for the holder
  }
  ASSERT_EQ(all_done.get_future().wait_for(5s), std::future_status::ready);
  std::vector<int> want(kCalls);
  for (int k = 0; k < kCalls; ++k) want[k] = k;
  EXPECT_EQ(replies, want);
  // The saves carry t0 to t19, so the last one served decides the stored theme.
  EXPECT_EQ(app.state->state.settings.theme, "t19");

  std::promise<std::string> got;
  d.dispatch("get_settings", "{}", [&](bool, std::string text) { got.set_value(text); });
  EXPECT_NE(got.get_future().get().find(R"("theme":"t19")"), std::string::npos);
  // The locals that the reply callbacks use are destroyed before app, so it is stopped while they
  // still exist.
  app.stop();
}

}  // namespace
