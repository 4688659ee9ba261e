#pragma once
// The one ordered road from the backend to the page: events and command replies
// share a FIFO so that an event emitted before a reply reaches the page first.
// Any thread pushes; one drainer (the UI thread) takes runs.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brimble {

struct Outgoing {
  enum class Kind { Event, Reply };
  Kind kind = Kind::Event;
  std::string name;        // event name (events only)
  std::string body;        // event payload JSON; reply result JSON or error text
  std::uint64_t call = 0;  // call id (replies only)
  bool ok = true;          // replies only
};

class EventQueue {
 public:
  // `wake` is called by the pushing thread when the queue needs a drain and none
  // is pending; it must only schedule the drain, never run it inline.
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push_event(std::string_view name, std::string payload_json);
  void push_reply(std::uint64_t call, bool ok, std::string body);

  // The next run in queue order: either the replies at the front, or the events at
  // the front up to `max_events` / `max_bytes` (always at least one). An empty result
  // ends the drain: the next push wakes again. A non-empty result keeps the drain
  // pending, so the drainer must call take() again once it has delivered the run.
  std::vector<Outgoing> take(std::size_t max_events, std::size_t max_bytes);

  std::size_t size() const;

 private:
  void push(Outgoing o);

  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::deque<Outgoing> items_;
  bool pending_ = false;  // a drain is scheduled or running
};

}  // namespace brimble
