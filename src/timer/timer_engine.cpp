#include "timer/timer.hpp"

#include <algorithm>

namespace brimble {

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

void TimerTaskHandle::cancel() {
  std::function<void()> wake;
  {
    std::lock_guard lk(mutex_);
    if (cancelled_.exchange(true)) return;
    wake = std::move(wake_);
  }
  if (wake) wake();
}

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

void TimerEngine::load(std::vector<Timer> list) {
  std::vector<Uuid> gone;
  for (const auto& [id, _] : running) {
    bool kept = std::any_of(list.begin(), list.end(), [&](const Timer& t) { return t.id == id && t.enabled; });
    if (!kept) gone.push_back(id);
  }
  for (const auto& id : gone) stop_timer(id);
  timers = std::move(list);
}

}  // namespace brimble

namespace brimble {

void TimerEngine::auto_start() {
  for (const Timer& t : timers) {
    if (!t.enabled || !t.auto_start_on_connect) continue;
    // Timer tasks arrive with the automation work (start_timer); until then nothing starts.
  }
}

}  // namespace brimble
