// Requests to outside servers run on a pool of their own: however many hang, local file
// work is answered.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "../lib/fake_shell.hpp"
#include "base/json.hpp"
#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "loopback_http.hpp"
#include "support.hpp"

using namespace brimble;
using namespace svc_test;
using namespace std::chrono_literals;

TEST(OutsideRequests, SlowServersNeverMakeLocalFileWorkWait) {
  TempDir logs;
  write_file(logs / "s.txt", "a log");
  brimble::testing::FakeShell shell;
  App app(shell, 2);
  Dispatcher dispatcher(app);
  {
    // Answers nothing until it ends; each form post would wait its whole 20 s.
    LoopbackHttp slow([](const HttpRequest&) { return never_answer(); });
    const std::string post = R"({"url":)" + json::quote(slow.base() + "/form") + R"(,"fields":{"a":"b"}})";
    std::vector<std::shared_ptr<std::promise<void>>> posts;
    for (unsigned i = 0; i < 2 * App::kBlockingThreads; ++i) {
      auto done = std::make_shared<std::promise<void>>();
      posts.push_back(done);
      dispatcher.dispatch("http_post_form", post, [done](bool, std::string) { done->set_value(); });
    }
    ASSERT_TRUE(eventually([&] { return slow.accepted() >= static_cast<int>(App::kOutsideThreads); }, 30s));

    auto listed = std::make_shared<std::promise<std::string>>();
    auto answer = listed->get_future();
    dispatcher.dispatch("list_log_files", R"({"folder":)" + json::quote(logs.path.string()) + "}",
                        [listed](bool ok, std::string text) { listed->set_value((ok ? "ok:" : "err:") + text); });
    // Well within the posts' time-out, which would free a thread of a shared pool.
    ASSERT_EQ(answer.wait_for(15s), std::future_status::ready) << "local file work waited for slow servers";
    EXPECT_NE(answer.get().find(R"("name":"s.txt")"), std::string::npos);
  }  // the server ends: the posts fail at once
  app.stop();
}
