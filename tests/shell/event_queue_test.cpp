/*
 * Checks the queue that many threads push to and one drainer empties in runs. A push calls the
 * wake callback only when no drain is pending; the drain then spans repeated takes and ends with
 * the first empty one, after which the next push wakes again. A take returns entries of one kind,
 * in push order, within a count and a byte limit. Most tests step through pushes and takes on a
 * single thread so that the wake counts are exact, while the last one runs real producers against
 * a polling consumer.
 */
#include "lib/event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace brimble {
namespace {

using Kind = Outgoing::Kind;

TEST(EventQueue, RunsSplitAtTheBoundaryBetweenEventsAndReplies) {
  int wakes = 0;
  EventQueue q([&] { ++wakes; });
  q.push_event("a", "1");
  q.push_event("b", "2");
  q.push_reply(7, true, "null");
  q.push_reply(8, false, "boom");
  q.push_event("c", "3");
  EXPECT_EQ(wakes, 1) << "one wake per drain, however many pushes";

  // Both limits are far above what is queued, so only the change of kind ends a run: five entries
  // come out as 2, 2 and 1.
  auto r1 = q.take(100, 1 << 20);
  ASSERT_EQ(r1.size(), 2u);
  EXPECT_EQ(r1[0].name, "a");
  EXPECT_EQ(r1[1].body, "2");
  auto r2 = q.take(100, 1 << 20);
  ASSERT_EQ(r2.size(), 2u);
  EXPECT_EQ(r2[0].kind, Kind::Reply);
  EXPECT_EQ(r2[0].call, 7u);
  EXPECT_FALSE(r2[1].ok);
  EXPECT_EQ(r2[1].body, "boom");
  auto r3 = q.take(100, 1 << 20);
  ASSERT_EQ(r3.size(), 1u);
  EXPECT_EQ(r3[0].name, "c");
  EXPECT_TRUE(q.take(100, 1 << 20).empty());
  EXPECT_EQ(wakes, 1);

  q.push_event("d", "4");  // the drain ended on the empty take: wake again
  EXPECT_EQ(wakes, 2);
}

TEST(EventQueue, NoWakeWhileADrainIsPendingOrAfterANonEmptyTake) {
  int wakes = 0;
  EventQueue q([&] { ++wakes; });
  q.push_event("a", "1");
  ASSERT_EQ(q.take(10, 1000).size(), 1u);
  q.push_event("b", "2");  // drainer still busy with the run it took
  EXPECT_EQ(wakes, 1);
  ASSERT_EQ(q.take(10, 1000).size(), 1u);
  // Only this empty take ends the drain, which is why the reply pushed next raises the count from
  // 1 to 2.
  EXPECT_TRUE(q.take(10, 1000).empty());
  q.push_reply(1, true, "1");
  EXPECT_EQ(wakes, 2);
}

// The drainer stops at its cap of runs in flight and its page goes away, so those runs
// are never reported: without a restart nothing would ever drain again.
TEST(EventQueue, ADrainGivenUpAfterNonEmptyTakesIsWokenAgain) {
  for (const bool left_queued : {false, true}) {
    SCOPED_TRACE(left_queued ? "events still queued" : "queue emptied by the runs");
    int wakes = 0;
    EventQueue q([&] { ++wakes; });
    q.push_event("a", "1");
    q.push_event("b", "2");
    // Without this third event the two takes below empty the queue, yet neither comes back empty,
    // so the drain is still open in both cases.
    if (left_queued) q.push_event("c", "3");
    ASSERT_EQ(q.take(1, 1000).size(), 1u);
    ASSERT_EQ(q.take(1, 1000).size(), 1u);
    q.push_event("d", "4");
    EXPECT_EQ(wakes, 1) << "the abandoned drain still counts as pending";

    q.restart_drain();
    EXPECT_EQ(wakes, 2);
    // Takes until one is empty; stopping earlier would leave the drain open and the next push
    // would wake nobody.
    while (!q.take(10, 1000).empty()) {
    }
    q.push_event("e", "5");
    EXPECT_EQ(wakes, 3) << "the restarted drain ended on its empty take";
  }
}

TEST(EventQueue, EventRunsRespectCountAndByteLimitsButNeverComeBackEmpty) {
  EventQueue q([] {});
  for (int i = 0; i < 10; ++i) q.push_event("e", std::string(100, 'x'));
  EXPECT_EQ(q.take(4, 1 << 20).size(), 4u);
  // Two events make 202 bytes and fit in 250; a third would make 303.
  EXPECT_EQ(q.take(100, 250).size(), 2u);  // 101 bytes each
  EXPECT_EQ(q.take(100, 10).size(), 1u) << "one oversized event still goes alone";
  EXPECT_EQ(q.size(), 3u);
}

TEST(EventQueue, APushedGroupCountsInItsBacklogUntilTaken) {
  int wakes = 0;
  EventQueue q([&] { ++wakes; });
  auto mine = std::make_shared<EventBacklog>();
  auto other = std::make_shared<EventBacklog>();
  std::vector<PageEvent> group{{"mud-output", "12345"}, {"echo-mode", "true"}, {"mud-output", "67"}};
  q.push_events(group, mine);
  EXPECT_TRUE(group.empty());
  EXPECT_EQ(wakes, 1);
  q.push_reply(1, true, "null");
  std::vector<PageEvent> theirs{{"mud-output", "x"}};
  q.push_events(theirs, other);
  q.push_event("plain", "1");  // counted nowhere

  EXPECT_EQ(mine->events.load(), 3u);
  // An event weighs its name plus its body: 15 + 13 + 12 = 40 bytes.
  EXPECT_EQ(mine->bytes.load(), (10u + 5) + (9 + 4) + (10 + 2));
  EXPECT_TRUE(mine->over(2, 1000));
  EXPECT_TRUE(mine->over(10, 39));
  EXPECT_FALSE(mine->over(3, 40)) << "at the limits is not over them";

  auto first = q.take(2, 1 << 20);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].name, "echo-mode");
  EXPECT_EQ(mine->events.load(), 1u);
  EXPECT_EQ(mine->bytes.load(), 12u);
  EXPECT_EQ(q.take(10, 1 << 20).size(), 1u);
  EXPECT_EQ(mine->events.load(), 0u);
  EXPECT_EQ(mine->bytes.load(), 0u);
  EXPECT_EQ(q.take(10, 1 << 20).front().kind, Kind::Reply);
  EXPECT_EQ(other->events.load(), 1u) << "another producer's backlog is its own";
  EXPECT_EQ(q.take(10, 1 << 20).size(), 2u);
  EXPECT_EQ(other->events.load(), 0u);

  std::vector<PageEvent> none;
  q.push_events(none, mine);
  EXPECT_TRUE(q.take(10, 1 << 20).empty());
  EXPECT_EQ(wakes, 1) << "an empty group wakes nobody";
}

TEST(EventQueue, ManyThreadsKeepEachThreadsOrderAndLoseNothing) {
  std::atomic<int> wakes{0};
  EventQueue q([&] { ++wakes; });
  constexpr int kThreads = 8, kEach = 20000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every thousandth push is a reply, so the order is checked across both kinds. The call
        // number carries the thread: t = 3, i = 999 gives 60999, and 60999 / 20000 is 3 again.
        if (i % 1000 == 999)
          q.push_reply(std::uint64_t(t) * kEach + i, true, std::to_string(i));
        else
          q.push_event(std::to_string(t), std::to_string(i));
      }
    });
  // Starts at -1 so that a thread's first number, 0, already counts as an increase.
  std::vector<int> last(kThreads, -1);
  int seen = 0;
  // Drain concurrently with the producers, as the UI thread does.
  auto consume = [&] {
    for (auto& o : q.take(512, 1 << 16)) {
      int t = o.kind == Kind::Event ? std::stoi(o.name) : int(o.call / kEach);
      int i = std::stoi(o.body);
      ASSERT_GT(i, last[t]) << "thread " << t << " out of order";
      last[t] = i;
      ++seen;
    }
  };
  while (seen < kThreads * kEach) {
    consume();
    // A failed ASSERT leaves only the lambda, so the loop has to look for it; entries skipped that
    // way would keep seen below its target and the loop would never end.
    if (::testing::Test::HasFatalFailure()) break;
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(seen, kThreads * kEach);
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace
}  // namespace brimble
