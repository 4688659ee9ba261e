#include "lib/event_queue.hpp"

namespace brimble {

void EventQueue::push(Outgoing o) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(o));
    if (!pending_) pending_ = wake = true;
  }
  if (wake && wake_) wake_();
}

void EventQueue::push_event(std::string_view name, std::string payload_json) {
  Outgoing o;
  o.kind = Outgoing::Kind::Event;
  o.name = std::string(name);
  o.body = std::move(payload_json);
  push(std::move(o));
}

void EventQueue::push_reply(std::uint64_t call, bool ok, std::string body) {
  Outgoing o;
  o.kind = Outgoing::Kind::Reply;
  o.call = call;
  o.ok = ok;
  o.body = std::move(body);
  push(std::move(o));
}

std::vector<Outgoing> EventQueue::take(std::size_t max_events, std::size_t max_bytes) {
  std::vector<Outgoing> run;
  std::lock_guard lk(mu_);
  if (items_.empty()) {
    pending_ = false;
    return run;
  }
  const auto kind = items_.front().kind;
  std::size_t bytes = 0;
  while (!items_.empty() && items_.front().kind == kind) {
    if (kind == Outgoing::Kind::Event && !run.empty()) {
      const auto& next = items_.front();
      if (run.size() >= max_events || bytes + next.name.size() + next.body.size() > max_bytes) break;
    }
    bytes += items_.front().name.size() + items_.front().body.size();
    run.push_back(std::move(items_.front()));
    items_.pop_front();
  }
  return run;
}

std::size_t EventQueue::size() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

}  // namespace brimble
