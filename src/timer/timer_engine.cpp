/*
 * Runs countdown timers as coroutines: start_timer draws a duration, publishes it in a
 * RunningTimerInfo and spawns timer_task, which sleeps, sends optional warnings, fires and
 * repeats. The engine's map entry and the task share the record, info and cancel handle through
 * shared pointers, with mutexes guarding the record and info. stop_timer drops the entry and
 * cancels the handle, which wakes the sleeping task so that it returns. load swaps in edited
 * timers while tasks run, and a task picks up the new record at its next step. FiringGap spaces
 * out firings of the same id, even across restarts.
 */
#include "timer/timer.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

namespace brimble {

// Registers what cancel should call. If cancel has already happened, wake runs at once on the
// calling thread, so a cancellation between two sleeps isn't lost. An empty function clears the
// previous registration.
void TimerTaskHandle::on_cancel(std::function<void()> wake) {
  {
    std::lock_guard lk(mutex_);
    if (!cancelled_.load()) {
      wake_ = std::move(wake);
      return;
    }
  }
  if (wake) wake();
}

// The exchange lets the first call through and makes later ones return. wake is moved out under
// the lock but called after it is released, so it may use this handle again without deadlocking.
void TimerTaskHandle::cancel() {
  std::function<void()> wake;
  {
    std::lock_guard lk(mutex_);
    if (cancelled_.exchange(true)) return;
    wake = std::move(wake_);
  }
  if (wake) wake();
}

// The entry leaves the map before the cancel and the Stopped event, so a callback that looks at
// running no longer finds it. The id is read again after the erase, so it must not be a reference
// to the map's own key.
void TimerEngine::stop_timer(const Uuid& id) {
  auto it = running.find(id);
  if (it == running.end()) return;
  RunningTimer entry = std::move(it->second);
  running.erase(it);
  if (entry.handle) entry.handle->cancel();
  std::string name = entry.info ? entry.info->snapshot().name : std::string();
  if (event_callback) (*event_callback)(timer_event::Stopped{id, std::move(name)});
}

void TimerEngine::stop_all() {
  std::vector<Uuid> ids;
  ids.reserve(running.size());
  for (const auto& [id, _] : running) ids.push_back(id);
  for (const auto& id : ids) stop_timer(id);
}

// A timer that has not fired yet still has its first firing due, repeating or not. A
// max_repeat_count of 0 means no limit; with 3, fired == 2 gives true and fired == 3 gives false.
bool fires_again(const Timer& t, std::uint32_t fired) {
  return fired == 0 || (t.is_repeating && (t.max_repeat_count == 0 || fired < t.max_repeat_count));
}

void TimerEngine::load(std::vector<Timer> list) {
  std::vector<Uuid> gone;
  for (const auto& [id, entry] : running) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Timer& t) { return t.id == id; });
    if (it == list.end()) {
      gone.push_back(id);
      continue;
    }
    // A saved edit can end a run: if the task has fired 3 times and the new limit is 3, the timer
    // is stopped here rather than at the end of its current wait. A task that has already ended is
    // left alone, so no Stopped event is sent for it.
    if (entry.record) {
      std::lock_guard lk(entry.record->mutex);
      entry.record->timer = *it;
      if (!entry.record->ended && !fires_again(*it, entry.record->fired)) gone.push_back(id);
    }
    if (entry.info) {
      std::lock_guard info_lock(entry.info->mutex);
      entry.info->info.name = it->name;
    }
  }
  // Stopping waits until the loop is over because stop_timer erases from running, which would
  // invalidate the iteration.
  for (const auto& id : gone) stop_timer(id);
  timers = std::move(list);
}

}  // namespace brimble

namespace brimble {

namespace {

// The longest wait a timer takes (about 34 years); random bounds are clamped to it.
constexpr std::uint64_t kLongestWaitMs = std::uint64_t(1) << 40;

// The test subtracts instead of adding, so it can't overflow itself.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

class SystemClock final : public TimerClock {
 public:
  std::uint64_t wall_ms() override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system clock set before 1970 gives a negative count, which would turn into a huge value if
    // cast.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  std::uint64_t mono_ms() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  // Returns true when the wait ran out and false when the handle was cancelled. The cap is applied
  // before the signed cast, since a saturated UINT64_MAX would otherwise become -1 and expire at
  // once.
  asio::awaitable<bool> sleep(std::uint64_t ms, TimerTaskHandle& handle) override {
    // Timer tasks run on a strand of their own, so the cancel posted here never races the wait.
    auto ex = co_await asio::this_coro::executor;
    auto t = std::make_shared<asio::steady_timer>(
        ex, std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kLongestWaitMs))));
    handle.on_cancel([t, ex] { asio::post(ex, [t] { t->cancel(); }); });
    asio::error_code ec;
    co_await t->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Drops the wake function, so a later cancel does not reach for this finished wait.
    handle.on_cancel({});
    // The answer comes from the handle and not from ec: a cancel that arrives just after the timer
    // expired still stops the task.
    co_return !handle.cancelled();
  }
  double draw(double lo, double hi) override {
    // Also catches NaN bounds, for which the comparison is false; the distribution needs ordered
    // bounds.
    if (!(lo < hi)) return lo;
    thread_local std::mt19937_64 rng{std::random_device{}()};
    double v = std::uniform_real_distribution<double>(lo, hi)(rng);
    return std::min(v, hi);
  }
};

// A random duration's bounds, taken in order and clamped to [0, the longest wait].
double draw_duration(const Timer& t, TimerClock& clock) {
  if (!t.is_random_duration) return t.duration_secs;
  constexpr double longest = static_cast<double>(kLongestWaitMs) / 1000.0;
  // NaN is tested first because std::clamp would pass it through. Bounds of 30 and 10 are swapped
  // below and draw from 10 to 30.
  auto clamp = [&](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, longest); };
  double lo = clamp(t.min_duration_secs), hi = clamp(t.max_duration_secs);
  if (lo > hi) std::swap(lo, hi);
  return clock.draw(lo, hi);
}

// Everything a task needs, held by shared pointer so that it outlives the map entry. The first
// duration is passed in because start_timer has already published the finish time computed from
// it.
struct TaskContext {
  std::shared_ptr<SharedTimerRecord> record;
  double first;
  std::shared_ptr<SharedTimerInfo> info;
  std::shared_ptr<TimerTaskHandle> handle;
  std::shared_ptr<const TimerEngine::ActionCallback> on_actions;
  std::shared_ptr<const TimerEngine::EventCallback> on_event;
  std::shared_ptr<TimerClock> clock;
  std::shared_ptr<FiringGap> gaps;
};

// Takes the context by value, so the coroutine frame owns it across suspensions.
asio::awaitable<void> timer_task(TaskContext c) {
  // Marks the record as ended on every way out of the coroutine, including a cancelled sleep or an
  // exception.
  struct Ended {
    SharedTimerRecord& r;
    ~Ended() {
      std::lock_guard lk(r.mutex);
      r.ended = true;
    }
  } ended{*c.record};
  TimerClock& clock = *c.clock;
  std::uint32_t n = 0;
  double d = c.first;
  for (;;) {
    // The record as last saved: a save during a wait counts from the next step on.
    Timer t = c.record->get();
    // The first pass skips this, as start_timer has filled in the info; later passes draw a new
    // duration and publish the new times.
    if (n > 0) {
      d = draw_duration(t, clock);
      std::uint64_t now = clock.wall_ms();
      std::lock_guard lk(c.info->mutex);
      c.info->info.started_at_ms = now;
      c.info->info.fires_at_ms = saturating_add(now, secs_to_ms(d));
      c.info->info.repeat_count = n;
    }
    std::uint64_t total = secs_to_ms(d);
    bool warns = t.warning_enabled && t.warning_offset_secs > 0 && !t.warning_actions.empty();
    std::uint64_t warn = warns ? secs_to_ms(t.warning_offset_secs) : 0;
    // With a total of 10 s and an offset of 3 s, the task sleeps 7000 ms, warns, then sleeps 3000
    // ms. An offset of 10 s or more gives no warning, just one full wait.
    if (warns && warn < total) {
      if (!co_await clock.sleep(total - warn, *c.handle)) co_return;
      t = c.record->get();
      if (c.on_actions) (*c.on_actions)(t.warning_actions);
      if (c.on_event) (*c.on_event)(timer_event::Warning{t.id, t.name});
      if (!co_await clock.sleep(warn, *c.handle)) co_return;
    } else {
      if (!co_await clock.sleep(total, *c.handle)) co_return;
    }
    // Claims again after each rest, since a claim counts only when it returns 0.
    while (std::uint64_t rest = c.gaps->claim(t.id, clock.mono_ms()))
      if (!co_await clock.sleep(rest, *c.handle)) co_return;
    t = c.record->get();
    if (c.on_actions) (*c.on_actions)(t.actions);
    if (c.on_event) (*c.on_event)(timer_event::Fired{t.id, t.name});
    ++n;
    {
      // The count is stored and the limit checked under the same lock load takes, so either load
      // sees the new count or this check sees the new record.
      std::lock_guard lk(c.record->mutex);
      c.record->fired = n;
      if (!fires_again(c.record->timer, n)) co_return;
    }
  }
}

}  // namespace

std::shared_ptr<TimerClock> system_timer_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

// Fractions of a millisecond are cut off: 1.5 gives 1500 and 0.0004 gives 0. The upper bound is
// 2^64, beyond which the cast would be undefined.
std::uint64_t secs_to_ms(double secs) {
  double ms = secs * 1000.0;
  if (!(ms > 0)) return 0;  // negative or not a number
  if (ms >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ms);
}

// Returns 0 and records now_ms when the id may fire, otherwise the milliseconds left, leaving the
// record as it was. With a gap of 100 ms, a claim 30 ms after the last one would return 70.
std::uint64_t FiringGap::claim(const Uuid& id, std::uint64_t now_ms) {
  std::lock_guard lk(mutex_);
  auto [it, fresh] = last_.try_emplace(id, now_ms);
  if (fresh) return 0;
  std::uint64_t next = saturating_add(it->second, kMinFiringGapMs);
  if (now_ms >= next) {
    it->second = now_ms;
    return 0;
  }
  return next - now_ms;
}

void TimerEngine::start_timer(const Uuid& id) {
  auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.id == id; });
  if (it == timers.end()) return;
  // Copied before stop_timer, whose callback could replace the timers list and leave the iterator
  // dangling.
  Timer copy = *it;
  stop_timer(id);
  double d = draw_duration(copy, *clock);
  std::uint64_t now = clock->wall_ms();
  RunningTimerInfo info{id, copy.name, now, saturating_add(now, secs_to_ms(d)), 0};
  // Sent before the task is spawned, so Started comes ahead of its warnings and firings.
  if (event_callback) (*event_callback)(timer_event::Started{info});
  RunningTimer entry{std::make_shared<SharedTimerInfo>(info), std::make_shared<TimerTaskHandle>(),
                     std::make_shared<SharedTimerRecord>(std::move(copy))};
  // Without an executor the timer is still listed in running, but no task counts it down.
  if (executor)
    asio::co_spawn(asio::make_strand(executor),
                   timer_task(TaskContext{entry.record, d, entry.info, entry.handle, action_callback,
                                          event_callback, clock, gaps}),
                   asio::detached);
  running[id] = std::move(entry);
}

// Stops the first match in map order, comparing the names in the shared info, which load keeps up
// to date after a rename.
void TimerEngine::stop_timer_by_name(std::string_view name) {
  for (const auto& [id, entry] : running) {
    if (entry.info && entry.info->snapshot().name == name) {
      Uuid found = id;  // stop_timer erases the entry we are looking at
      stop_timer(found);
      return;
    }
  }
}

std::vector<RunningTimerInfo> TimerEngine::running_timers() const {
  std::vector<RunningTimerInfo> out;
  out.reserve(running.size());
  for (const auto& [_, entry] : running)
    if (entry.info) out.push_back(entry.info->snapshot());
  return out;
}

void TimerEngine::auto_start() {
  // Ids are gathered first because start_timer runs callbacks that could change the list being
  // walked.
  std::vector<Uuid> ids;
  for (const Timer& t : timers)
    if (t.enabled && t.auto_start_on_connect) ids.push_back(t.id);
  for (const auto& id : ids) start_timer(id);
}

}  // namespace brimble
