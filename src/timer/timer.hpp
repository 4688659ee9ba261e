#pragma once
// Timer records, timer events and the timer engine's state.
#include <cstddef>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/record.hpp"
#include "base/uuid.hpp"
#include "trigger/action.hpp"

namespace brimble {

struct Timer {
  Uuid id;
  std::string name;
  std::string group;
  bool enabled = false;
  std::int32_t sort_order = 0;
  double duration_secs = 0;
  bool is_random_duration = false;
  double min_duration_secs = 0;
  double max_duration_secs = 0;
  bool is_repeating = false;
  std::uint32_t max_repeat_count = 0;  // 0: no limit
  bool auto_start_on_connect = false;
  std::vector<TriggerAction> actions;
  bool warning_enabled = false;
  double warning_offset_secs = 0;
  std::vector<TriggerAction> warning_actions;
  std::string warning_message;
  std::optional<std::string> warning_sound;
};

// One started timer as reported; the stamps are wall-clock milliseconds since 1970.
struct RunningTimerInfo {
  Uuid id;
  std::string name;
  std::uint64_t started_at_ms = 0;
  std::uint64_t fires_at_ms = 0;
  std::uint32_t repeat_count = 0;
};

namespace timer_event {
struct Started {
  RunningTimerInfo info;
};
struct Warning {
  Uuid id;
  std::string name;
};
struct Fired {
  Uuid id;
  std::string name;
};
struct Stopped {
  Uuid id;
  std::string name;
};
}  // namespace timer_event

// Payload of "timer-event", tagged by "type".
using TimerEvent = std::variant<timer_event::Started, timer_event::Warning, timer_event::Fired, timer_event::Stopped>;

// The info shared by the engine and a timer task; the mutex is held only to copy or write it.
struct SharedTimerInfo {
  explicit SharedTimerInfo(RunningTimerInfo i) : info(std::move(i)) {}
  RunningTimerInfo snapshot() const {
    std::lock_guard lk(mutex);
    return info;
  }
  mutable std::mutex mutex;
  RunningTimerInfo info;
};

// Handle of a timer task. Cancelling is asynchronous: the task sees it at its next wait.
class TimerTaskHandle {
 public:
  // Called once on cancel (or at once if cancelled already), e.g. to cut the task's current wait short.
  void on_cancel(std::function<void()> wake);
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> wake_;
};

// Time and chance as the timer tasks see them; tests put a virtual clock in.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  // Milliseconds since 1970-01-01 00:00 UTC, 0 before that.
  virtual std::uint64_t wall_ms() = 0;
  // A monotonic clock in milliseconds.
  virtual std::uint64_t mono_ms() = 0;
  // Waits on the calling task; answers false when the handle was cancelled meanwhile.
  virtual asio::awaitable<bool> sleep(std::uint64_t ms, TimerTaskHandle& handle) = 0;
  // A uniform draw from [lo, hi], lo <= hi, both finite.
  virtual double draw(double lo, double hi) = 0;
};

std::shared_ptr<TimerClock> system_timer_clock();

// The least time between two firings of one timer id, across restarts: a 0 s repeating
// timer, or one that restarts itself, would otherwise fire in a busy loop.
inline constexpr std::uint64_t kMinFiringGapMs = 100;

// When each timer id last fired, shared by the engine's tasks.
class FiringGap {
 public:
  // 0 when the timer may fire now (and then records it), else how long it must still wait.
  std::uint64_t claim(const Uuid& id, std::uint64_t now_ms);

 private:
  std::mutex mutex_;
  std::unordered_map<Uuid, std::uint64_t> last_;
};

// Seconds to milliseconds: truncated; negative and not-a-number give 0, too large the maximum.
std::uint64_t secs_to_ms(double secs);

// The record a running timer follows, shared with its task: a profile save puts the saved
// record in, which the task reads at each wait and firing. The mutex is held only to copy or write it.
struct SharedTimerRecord {
  explicit SharedTimerRecord(Timer t) : timer(std::move(t)) {}
  Timer get() const {
    std::lock_guard lk(mutex);
    return timer;
  }
  mutable std::mutex mutex;
  Timer timer;
  std::uint32_t fired = 0;  // firings so far
  bool ended = false;       // the task is done
};

// Whether a timer that has fired `fired` times fires again.
bool fires_again(const Timer& t, std::uint32_t fired);

struct RunningTimer {
  std::shared_ptr<SharedTimerInfo> info;
  std::shared_ptr<TimerTaskHandle> handle;
  std::shared_ptr<SharedTimerRecord> record;
};

struct TimerEngine {
  using ActionCallback = std::function<void(std::vector<TriggerAction>)>;
  using EventCallback = std::function<void(TimerEvent)>;

  std::vector<Timer> timers;                        // the list as last loaded, profile order
  std::unordered_map<Uuid, RunningTimer> running;   // kept until stopped, also after the task ended
  // Empty until the first profile activation; each running task holds references of its own.
  std::shared_ptr<const ActionCallback> action_callback;
  std::shared_ptr<const EventCallback> event_callback;

  // Where timer tasks run (set by the setup routine; without it no task starts) and their clock.
  asio::any_io_executor executor;
  std::shared_ptr<TimerClock> clock = system_timer_clock();
  std::shared_ptr<FiringGap> gaps = std::make_shared<FiringGap>();

  // Takes the list. A running timer whose record is still in it runs on with that record
  // (its current wait as it was); one whose record is gone is stopped, as is one that has
  // fired and, by its new record, fires no more.
  void load(std::vector<Timer> list);
  // (Re)starts the first timer of the list with this id, enabled or not; an unknown id does nothing.
  void start_timer(const Uuid& id);
  // Stops one entry whose name is exactly `name`, if any.
  void stop_timer_by_name(std::string_view name);
  // The info of every entry, ended ones included.
  std::vector<RunningTimerInfo> running_timers() const;
  // Removes the entry, cancels its task and reports "timer-stopped"; an id not running changes nothing.
  void stop_timer(const Uuid& id);
  // stop_timer for every entry, ended ones included.
  void stop_all();
  // Starts, in list order, every enabled timer marked to start on connect.
  void auto_start();
};

}  // namespace brimble

namespace brimble::json {

template <>
struct RecordDef<Timer> {
  static constexpr std::string_view name = "Timer";
  static constexpr auto fields = std::make_tuple(
      req("id", &Timer::id), req("name", &Timer::name), req("group", &Timer::group),
      req("enabled", &Timer::enabled), req("sort_order", &Timer::sort_order),
      req("duration_secs", &Timer::duration_secs), req("is_random_duration", &Timer::is_random_duration),
      req("min_duration_secs", &Timer::min_duration_secs), req("max_duration_secs", &Timer::max_duration_secs),
      req("is_repeating", &Timer::is_repeating), req("max_repeat_count", &Timer::max_repeat_count),
      req("auto_start_on_connect", &Timer::auto_start_on_connect), req("actions", &Timer::actions),
      req("warning_enabled", &Timer::warning_enabled), req("warning_offset_secs", &Timer::warning_offset_secs),
      def("warning_actions", &Timer::warning_actions), def("warning_message", &Timer::warning_message),
      def("warning_sound", &Timer::warning_sound));
};

template <>
struct RecordDef<RunningTimerInfo> {
  static constexpr std::string_view name = "RunningTimerInfo";
  static constexpr auto fields = std::make_tuple(
      req("id", &RunningTimerInfo::id), req("name", &RunningTimerInfo::name),
      req("started_at_ms", &RunningTimerInfo::started_at_ms), req("fires_at_ms", &RunningTimerInfo::fires_at_ms),
      req("repeat_count", &RunningTimerInfo::repeat_count));
};

template <>
struct RecordDef<timer_event::Started> {
  static constexpr std::string_view name = "timer-started";
  static constexpr auto fields = std::make_tuple(req("info", &timer_event::Started::info));
};
template <>
struct RecordDef<timer_event::Warning> {
  static constexpr std::string_view name = "timer-warning";
  static constexpr auto fields =
      std::make_tuple(req("id", &timer_event::Warning::id), req("name", &timer_event::Warning::name));
};
template <>
struct RecordDef<timer_event::Fired> {
  static constexpr std::string_view name = "timer-fired";
  static constexpr auto fields =
      std::make_tuple(req("id", &timer_event::Fired::id), req("name", &timer_event::Fired::name));
};
template <>
struct RecordDef<timer_event::Stopped> {
  static constexpr std::string_view name = "timer-stopped";
  static constexpr auto fields =
      std::make_tuple(req("id", &timer_event::Stopped::id), req("name", &timer_event::Stopped::name));
};

template <>
struct VariantDef<TimerEvent> {
  static constexpr std::string_view name = "TimerEvent";
  static constexpr std::array<std::string_view, 4> tags = {"timer-started", "timer-warning", "timer-fired",
                                                           "timer-stopped"};
};

}  // namespace brimble::json
