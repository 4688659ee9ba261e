/*
 * Pushes append to one mutex-guarded deque, and take() removes runs of a single kind from its
 * front. The pending_ flag links the two sides: the push that turns it on calls wake_, later
 * pushes stay silent, and it goes off when take() finds the queue empty. An item's weight is fixed
 * on entry, so its backlog loses on take exactly what it gained on push.
 */
#include "lib/event_queue.hpp"

namespace brimble {

namespace {
// Once, as it goes in: a line's from its parts, cold by the time it is taken.
std::size_t weight_of(const Outgoing& o) {
  return o.name.size() + o.body.size() + (o.line ? telnet::payload_size(*o.line) : 0);
}
std::size_t weight(const Outgoing& o) { return o.weight; }
}  // namespace

std::string take_payload(PageEvent& e) {
  if (e.line) return telnet::to_json(telnet::line_of(*e.line));
  return std::move(e.payload_json);
}

std::string payload_of(const Outgoing& o) { return o.line ? telnet::to_json(telnet::line_of(*o.line)) : o.body; }

void EventQueue::wake_after_push(bool wake) {
  if (wake && wake_) wake_();
}

void EventQueue::push(Outgoing o) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(o));
    // Tested and set under the same lock as the append, so of several threads pushing at once just
    // one wakes the drainer.
    if (!pending_) pending_ = wake = true;
  }
  // Called with mu_ released: the mutex is not recursive, so a callback that used the queue would
  // otherwise deadlock.
  wake_after_push(wake);
}

void EventQueue::push_event(std::string_view name, std::string payload_json) {
  Outgoing o;
  o.kind = Outgoing::Kind::Event;
  o.name = std::string(name);
  o.body = std::move(payload_json);
  o.weight = weight_of(o);
  push(std::move(o));
}

void EventQueue::push_reply(std::uint64_t call, bool ok, std::string body) {
  Outgoing o;
  o.kind = Outgoing::Kind::Reply;
  o.call = call;
  o.ok = ok;
  o.body = std::move(body);
  o.weight = weight_of(o);
  push(std::move(o));
}

void EventQueue::push_events(std::vector<PageEvent>& events, const std::shared_ptr<EventBacklog>& backlog) {
  if (events.empty()) return;
  std::size_t bytes = 0;
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    for (auto& e : events) {
      Outgoing& o = items_.emplace_back();
      o.name = std::string(e.name);
      o.body = std::move(e.payload_json);
      o.line = std::move(e.line);
      o.backlog = backlog;
      // Measured on `o`, since the strings and line parts of `e` have been moved out by now.
      o.weight = weight_of(o);
      bytes += weight(o);
    }
    // Counted before the drainer can see them, so its decrements never pass zero.
    if (backlog) {
      backlog->events.fetch_add(events.size(), std::memory_order_relaxed);
      backlog->bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    if (!pending_) pending_ = wake = true;
  }
  events.clear();
  wake_after_push(wake);
}

std::vector<Outgoing> EventQueue::take(std::size_t max_events, std::size_t max_bytes) {
  std::vector<Outgoing> run;
  std::lock_guard lk(mu_);
  if (items_.empty()) {
    // Cleared under the lock, so a concurrent push is either found by this call or sees the flag
    // off and wakes a new drain.
    pending_ = false;
    return run;
  }
  const auto kind = items_.front().kind;
  std::size_t bytes = 0;
  while (!items_.empty() && items_.front().kind == kind) {
    const auto& next = items_.front();
    // Only events are limited. With max_bytes 100 and weights 60, 30 and 20, the run stops at 90;
    // a first event of 500 still goes out, alone.
    if (kind == Outgoing::Kind::Event && !run.empty()) {
      if (run.size() >= max_events || bytes + weight(next) > max_bytes) break;
    }
    bytes += weight(next);
    // Must come before the move below, which empties the backlog pointer that `next` refers to.
    if (next.backlog) {
      next.backlog->events.fetch_sub(1, std::memory_order_relaxed);
      next.backlog->bytes.fetch_sub(weight(next), std::memory_order_relaxed);
    }
    run.push_back(std::move(items_.front()));
    items_.pop_front();
  }
  return run;
}

void EventQueue::restart_drain() {
  {
    std::lock_guard lk(mu_);
    pending_ = true;
  }
  wake_after_push(true);
}

bool EventQueue::replies_first() const {
  std::lock_guard lk(mu_);
  return !items_.empty() && items_.front().kind == Outgoing::Kind::Reply;
}

std::size_t EventQueue::size() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

}  // namespace brimble
