// Timer tasks on a virtual clock: warnings, firings, counts, random draws, restarts,
// stops, reloads and the least gap between firings.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <set>
#include <random>

#include "../support/test_id.hpp"
#include "base/json.hpp"
#include "timer/timer.hpp"

using namespace brimble;

namespace {

// Added to `now` for wall time only, so a check against kWallBase + 20000 fails if monotonic time
// was used instead.
constexpr std::uint64_t kWallBase = 1'700'000'000'000;

// Waits end only when the test moves the clock on; everything runs on the test's thread.
class VirtualClock final : public TimerClock {
 public:
  explicit VirtualClock(asio::io_context& io) : io_(io) {}
  std::uint64_t now = 0;

  std::uint64_t wall_ms() override { return kWallBase + now; }
  std::uint64_t mono_ms() override { return now; }
  // The real timer is set to the far end of time, so it never expires by itself. Both advance()
  // and a cancelled handle end it with t->cancel(), which gives the same error code, so the result
  // comes from the handle: true when the time was up, false when the task was cancelled.
  asio::awaitable<bool> sleep(std::uint64_t ms, TimerTaskHandle& handle) override {
    auto t = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
    // A huge wait stays at UINT64_MAX instead of wrapping: with `now` at 5, adding UINT64_MAX
    // would give 4, which is already past.
    std::uint64_t due = ms > UINT64_MAX - now ? UINT64_MAX : now + ms;
    // seq_ keeps two waits with the same due time apart and ends them in the order they began.
    waits_.emplace(std::make_pair(due, seq_++), t);
    handle.on_cancel([t] { t->cancel(); });
    asio::error_code ec;
    // The cancel completes the wait with an error, which would be thrown here without
    // redirect_error.
    co_await t->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    handle.on_cancel({});
    co_return !handle.cancelled();
  }
  // Notes the bounds before drawing, so a test can count the draws. The distribution needs lo <=
  // hi.
  double draw(double lo, double hi) override {
    draws.emplace_back(lo, hi);
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  // Moves the clock on by `ms`, ending every wait that falls due on the way, in order.
  void advance(std::uint64_t ms) {
    std::uint64_t target = now + ms;
    // Lets tasks that were only just started run up to their first sleep; the loop below would
    // miss a wait that is not yet in the map.
    io_.poll();
    // begin() is read afresh each turn because a woken task can add a wait that also falls due
    // before the target: a repeating 1 s timer passes here 60 times in advance(60000).
    while (!waits_.empty() && waits_.begin()->first.first <= target) {
      auto [key, weak] = *waits_.begin();
      waits_.erase(waits_.begin());
      auto t = weak.lock();
      if (!t) continue;
      // The task must see its own due time, not the target: a warning due at 7000 is logged at
      // 7000 even inside advance(20000).
      now = key.first;
      t->cancel();
      // cancel() only queues the wake-up; polling here lets this task take its step before the
      // next wait ends.
      io_.poll();
    }
    now = target;
    io_.poll();
  }
  std::vector<std::pair<double, double>> draws;

 private:
  asio::io_context& io_;
  // Sorted by due time, then by arrival. The pointers are weak because sleep() owns the timer; an
  // entry whose wait has already gone is skipped by advance().
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<asio::steady_timer>> waits_;
  std::uint64_t seq_ = 0;
  // The fixed seed gives the same draws on every run.
  std::mt19937 rng_{7};
};

using brimble::testing::test_id;

Timer timer(int n, double secs) {
  Timer t;
  t.id = test_id(n);
  t.name = "T" + std::to_string(n);
  t.enabled = true;
  t.duration_secs = secs;
  t.actions = {action::SendCommand{"fire " + std::to_string(n)}};
  return t;
}

// One log entry. Whole logs are compared, so a test checks times, texts and order together.
struct Seen {
  std::uint64_t at;
  std::string what;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Seen& s) { return o << s.at << " " << s.what; }

class Timers : public ::testing::Test {
 protected:
  Timers() {
    clock = std::make_shared<VirtualClock>(io);
    e.executor = io.get_executor();
    e.clock = clock;
    e.event_callback = std::make_shared<const TimerEngine::EventCallback>([this](TimerEvent ev) {
      std::string j = json::to_compact(ev);
      // This relies on "type" being the first key: {"type":" is 9 characters long, and the text up
      // to the next quote is the event's type.
      auto type = j.substr(9, j.find('"', 9) - 9);  // after {"type":"
      log.push_back({clock->now, type + " " + std::visit([](auto& x) { return name_of(x); }, ev)});
    });
    e.action_callback = std::make_shared<const TimerEngine::ActionCallback>([this](std::vector<TriggerAction> a) {
      log.push_back({clock->now, "actions " + json::to_compact(a)});
    });
  }
  // Started carries a whole info instead of a name; being no template, this overload wins over the
  // one below.
  static std::string name_of(const timer_event::Started& s) { return s.info.name; }
  template <class T>
  static std::string name_of(const T& x) {
    return x.name;
  }
  // Matches by prefix, so "timer-fired" gathers the firings of every timer, and "timer-fired T1"
  // would also take in a T10.
  std::vector<std::uint64_t> times_of(std::string_view prefix) {
    std::vector<std::uint64_t> out;
    for (auto& s : log)
      if (s.what.starts_with(prefix)) out.push_back(s.at);
    return out;
  }

  // Declared first and so destroyed last: the members below refer to it.
  asio::io_context io;
  // Without this guard a poll that finds no work left would stop the context, and later polls
  // would run nothing.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::shared_ptr<VirtualClock> clock;
  TimerEngine e;
  std::vector<Seen> log;
};

// With a 10 s timer an offset of 3 warns at 7000. An offset of 0, or one of 10 or more, gives no
// warning, nor does a timer without warning actions. The actions come before the event of the same
// moment.
TEST_F(Timers, WarningBeforeFiring) {
  const std::string fire = R"(actions [{"type":"SendCommand","command":"fire 1"}])";
  const std::string warn = R"(actions [{"type":"LocalMessage","message":"soon"}])";
  struct Case {
    double offset;
    bool with_actions;
    bool warns;
  } cases[] = {{3, true, true}, {3, false, false}, {10, true, false}, {12, true, false}, {0, true, false}};
  for (auto& c : cases) {
    // All cases share one engine and clock. The ended timer of the case before is still listed,
    // and stopping it logs an event, so the log is cleared afterwards.
    e.stop_all();
    log.clear();
    Timer t = timer(1, 10);
    t.warning_enabled = true;
    t.warning_offset_secs = c.offset;
    if (c.with_actions) t.warning_actions = {action::LocalMessage{"soon"}};
    e.load({t});
    std::uint64_t start = clock->now;
    e.start_timer(test_id(1));
    clock->advance(20000);
    std::vector<Seen> want = {{start, "timer-started T1"}};
    if (c.warns) {
      want.push_back({start + 7000, warn});
      want.push_back({start + 7000, "timer-warning T1"});
    }
    want.push_back({start + 10000, fire});
    want.push_back({start + 10000, "timer-fired T1"});
    EXPECT_EQ(log, want) << "offset " << c.offset;
  }
}

TEST_F(Timers, RepeatCountsAndEndedEntries) {
  Timer t = timer(1, 10);
  t.is_repeating = true;
  t.max_repeat_count = 3;
  t.warning_enabled = true;
  t.warning_offset_secs = 3;
  t.warning_actions = {action::LocalMessage{"soon"}};
  Timer forever = timer(2, 1);
  forever.is_repeating = true;
  Timer once = timer(3, 1);
  once.max_repeat_count = 5;  // not repeating: fires once
  e.load({t, forever, once});
  e.start_timer(test_id(1));
  e.start_timer(test_id(2));
  e.start_timer(test_id(3));
  clock->advance(60000);
  EXPECT_EQ(times_of("timer-warning T1"), (std::vector<std::uint64_t>{7000, 17000, 27000}));
  EXPECT_EQ(times_of("timer-fired T1"), (std::vector<std::uint64_t>{10000, 20000, 30000}));
  // Firings at 1000, 2000 and so on up to 60000; a wait due exactly at the target counts.
  EXPECT_EQ(times_of("timer-fired T2").size(), 60u);
  EXPECT_EQ(times_of("timer-fired T3"), std::vector<std::uint64_t>{1000});

  auto infos = e.running_timers();
  ASSERT_EQ(infos.size(), 3u) << "ended entries stay";
  for (auto& i : infos) {
    if (i.id != test_id(1)) continue;
    // The entry keeps the figures of its last cycle, which began at 20000 after two firings and
    // ended with the third at 30000.
    EXPECT_EQ(i.repeat_count, 2u);
    EXPECT_EQ(i.started_at_ms, kWallBase + 20000);
    EXPECT_EQ(i.fires_at_ms, kWallBase + 30000);
    EXPECT_LT(i.fires_at_ms, clock->wall_ms());
  }
  log.clear();
  e.stop_timer(test_id(3));  // a one-shot that has fired
  EXPECT_EQ(log, (std::vector<Seen>{{60000, "timer-stopped T3"}}));
  EXPECT_EQ(e.running.count(test_id(3)), 0u);
  clock->advance(5000);
  EXPECT_EQ(times_of("timer-fired T2").size(), 5u) << "the others go on";
}

TEST_F(Timers, RandomDurationsAndOddBounds) {
  struct Case {
    double lo, hi;
    std::uint64_t least, most;  // of every cycle's fires_at_ms - started_at_ms
  } cases[] = {
      {5, 15, 5000, 15000},
      {7, 7, 7000, 7000},
      {15, 5, 5000, 15000},  // bounds taken in order
      {-5, -1, 0, 0},        // clamped to 0
      {std::nan(""), 2, 0, 2000},
  };
  for (auto& c : cases) {
    log.clear();
    clock->draws.clear();
    Timer t = timer(1, 99);
    // The fixed 99 s must now play no part; used by mistake, it would exceed the upper limit of
    // every case.
    t.is_random_duration = true;
    t.min_duration_secs = c.lo;
    t.max_duration_secs = c.hi;
    t.is_repeating = true;
    t.max_repeat_count = 6;
    e.load({t});
    e.start_timer(test_id(1));
    std::set<std::pair<std::uint64_t, std::uint64_t>> cycles;
    // Steps of 50 ms look at the timer often enough to see each cycle, and the set drops repeated
    // sightings. 2000 steps make 100 s, enough for six cycles of 15 s.
    for (int i = 0; i < 2000 && times_of("timer-fired").size() < 6; ++i) {
      auto info = e.running_timers().at(0);
      cycles.insert({info.started_at_ms, info.fires_at_ms});
      clock->advance(50);
    }
    ASSERT_EQ(times_of("timer-fired").size(), 6u) << c.lo << " " << c.hi;
    EXPECT_EQ(clock->draws.size(), 6u) << "a fresh draw every cycle";
    EXPECT_EQ(cycles.size(), 6u);
    std::set<std::uint64_t> spans;
    for (auto& [from, to] : cycles) {
      EXPECT_GE(to - from, c.least) << c.lo << " " << c.hi;
      EXPECT_LE(to - from, c.most) << c.lo << " " << c.hi;
      spans.insert(to - from);
    }
    // Six equal lengths would mean one draw was used again. Cases with a single possible length,
    // or with a least of 0, are left out.
    if (c.least < c.most && c.least > 0) EXPECT_GT(spans.size(), 1u);
    e.stop_all();
  }
}

TEST_F(Timers, NegativeAndHugeDurations) {
  Timer neg = timer(1, -5);
  Timer huge = timer(2, 1e300);
  e.load({neg, huge});
  e.start_timer(test_id(1));
  e.start_timer(test_id(2));
  clock->advance(0);
  EXPECT_EQ(times_of("timer-fired T1"), std::vector<std::uint64_t>{0});
  for (auto& i : e.running_timers()) {
    if (i.id == test_id(1)) EXPECT_EQ(i.fires_at_ms, i.started_at_ms);
    if (i.id == test_id(2)) EXPECT_EQ(i.fires_at_ms, UINT64_MAX) << "saturates, never wraps";
  }
  clock->advance(100'000'000);
  EXPECT_TRUE(times_of("timer-fired T2").empty());

  // Fractions of a millisecond are cut off, so 0.0009 s gives 0; negatives and NaN give 0 too, and
  // too large a value gives UINT64_MAX.
  struct Case {
    double secs;
    std::uint64_t ms;
  } cases[] = {{1.5, 1500}, {0.0009, 0}, {-1, 0}, {std::nan(""), 0}, {1e300, UINT64_MAX}, {-1e300, 0}};
  for (auto& c : cases) EXPECT_EQ(secs_to_ms(c.secs), c.ms) << c.secs;
}

TEST_F(Timers, StartStopAndNames) {
  Timer off = timer(1, 10);
  off.enabled = false;
  Timer a = timer(2, 10), b = timer(3, 10);
  b.name = a.name;
  e.load({off, a, b});
  e.start_timer(test_id(9));  // not in the list
  clock->advance(0);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(e.running.empty());

  e.start_timer(test_id(1));  // a disabled timer runs when asked
  clock->advance(4000);
  e.start_timer(test_id(1));  // a restart: stopped, then started, counting from 0 again
  EXPECT_EQ(log, (std::vector<Seen>{{0, "timer-started T1"}, {4000, "timer-stopped T1"}, {4000, "timer-started T1"}}));
  // The clock is now at 12000, past 10000 where the first run would have fired; the restart at
  // 4000 is due at 14000.
  clock->advance(8000);
  EXPECT_TRUE(times_of("timer-fired").empty()) << "the first run's firing was cancelled";
  clock->advance(2000);
  EXPECT_EQ(times_of("timer-fired T1"), std::vector<std::uint64_t>{14000});

  log.clear();
  e.start_timer(test_id(2));
  e.start_timer(test_id(3));
  e.stop_timer_by_name("t2");  // case matters
  // The three are T1, which has ended but is still listed, and the two timers named T2.
  EXPECT_EQ(e.running.size(), 3u);
  e.stop_timer_by_name("T2");
  EXPECT_EQ(e.running.size(), 2u) << "exactly one of the two";
  EXPECT_EQ(times_of("timer-stopped").size(), 1u);

  log.clear();
  e.stop_all();  // the ended T1 as well
  EXPECT_EQ(times_of("timer-stopped").size(), 2u);
  EXPECT_TRUE(e.running_timers().empty());
  clock->advance(60000);
  EXPECT_TRUE(times_of("timer-fired").empty());
}

// A save keeps every running timer whose record it still has, on the saved record from
// its next step: a disabled one an action started, an edited one with its new duration,
// actions and name; it stops one removed and one made non-repeating after it fired.
TEST_F(Timers, LoadKeepsOrStopsAndAutoStartFollowsTheList) {
  Timer keep = timer(1, 10), edit = timer(2, 10), drop = timer(3, 10), started_off = timer(4, 10),
        once_more = timer(9, 4);
  started_off.enabled = false;
  edit.is_repeating = once_more.is_repeating = true;
  e.load({keep, edit, drop, started_off, once_more});
  for (int n : {1, 2, 3, 4, 9}) e.start_timer(test_id(n));
  clock->advance(5000);  // T9 has fired once
  log.clear();
  edit.duration_secs = 1;
  edit.name = "renamed";
  edit.actions = {action::SendCommand{"edited"}};
  once_more.is_repeating = false;
  // T3 is no longer in the list, and T9 has fired and no longer repeats, so both stop.
  e.load({keep, edit, started_off, once_more});
  std::vector<std::string> stopped;
  for (auto& s : log) stopped.push_back(s.what);
  // Sorted because the order of the stops is not part of what is tested.
  std::sort(stopped.begin(), stopped.end());
  EXPECT_EQ(stopped, (std::vector<std::string>{"timer-stopped T3", "timer-stopped T9"}));
  log.clear();
  edit.is_repeating = false;  // after its next firing it ends
  e.load({keep, edit, started_off});
  clock->advance(10000);
  EXPECT_EQ(times_of("timer-fired T1"), std::vector<std::uint64_t>{10000});
  EXPECT_EQ(times_of("timer-fired T4"), std::vector<std::uint64_t>{10000}) << "an unrelated save leaves it running";
  // The new 1 s duration does not shorten a wait already under way, or this would read 6000.
  EXPECT_EQ(times_of("timer-fired renamed"), std::vector<std::uint64_t>{10000}) << "its wait as it was";
  EXPECT_EQ(times_of(R"(actions [{"type":"SendCommand","command":"edited"}])"), std::vector<std::uint64_t>{10000});
  clock->advance(5000);
  EXPECT_EQ(times_of("timer-fired renamed").size(), 1u) << "made non-repeating, it ended after that firing";

  e.stop_all();
  log.clear();
  Timer a = timer(5, 1), b = timer(6, 1), c = timer(7, 1), d = timer(8, 1);
  a.auto_start_on_connect = b.auto_start_on_connect = c.auto_start_on_connect = true;
  b.enabled = false;
  // T7 and T5 start in list order; T6 is disabled and T8 does not ask for it.
  e.load({c, b, d, a});
  e.auto_start();
  EXPECT_EQ(log, (std::vector<Seen>{{clock->now, "timer-started T7"}, {clock->now, "timer-started T5"}}));
}

TEST_F(Timers, FiringsOfOneTimerAreAtLeastTheGapApart) {
  Timer zero = timer(1, 0);
  zero.is_repeating = true;
  e.load({zero});
  e.start_timer(test_id(1));
  // Without a least gap this call would not return: a zero wait is always due before the target.
  // With it, 10 or 11 firings fit, both ends counted.
  clock->advance(1000);
  EXPECT_LE(times_of("timer-fired").size(), 11u);
  EXPECT_GE(times_of("timer-fired").size(), 10u);
  e.stop_all();

  // One that restarts itself at every firing, as a "StartTimer" action would.
  log.clear();
  Timer self = timer(2, 0);
  e.load({self});
  // The restart is posted so that it runs after this callback has returned, not inside it.
  e.action_callback = std::make_shared<const TimerEngine::ActionCallback>(
      [this](std::vector<TriggerAction>) { asio::post(io, [this] { e.start_timer(test_id(2)); }); });
  std::uint64_t start = clock->now;
  e.start_timer(test_id(2));
  clock->advance(1000);
  auto fired = times_of("timer-fired T2");
  EXPECT_LE(fired.size(), 11u);
  // Each firing here belongs to a new run, so the gap has to outlast a restart.
  for (std::size_t k = 1; k < fired.size(); ++k) EXPECT_GE(fired[k] - fired[k - 1], kMinFiringGapMs);
  EXPECT_EQ(fired.front(), start);
  e.stop_all();
}

}  // namespace
