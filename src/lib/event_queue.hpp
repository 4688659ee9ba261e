#pragma once
// The one ordered road from the backend to the page: events and command replies
// share a FIFO so that an event emitted before a reply reaches the page first.
// Any thread pushes; one drainer (the UI thread) takes runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telnet/output_event.hpp"

namespace brimble {

// What one producer has waiting in the queue: pushed and not yet taken by the drainer.
// A producer that reads it as over its limits holds back until the page catches up.
struct EventBacklog {
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> bytes{0};
  bool over(std::size_t max_events, std::size_t max_bytes) const {
    return events.load(std::memory_order_relaxed) > max_events || bytes.load(std::memory_order_relaxed) > max_bytes;
  }
};

// One event handed over with others; names are string literals. A game line comes in
// parts, its payload written where the page takes it: the loop that reads a flood is
// its slowest step.
struct PageEvent {
  PageEvent(std::string_view n, std::string payload) : name(n), payload_json(std::move(payload)) {}
  PageEvent(std::string_view n, telnet::LineParts l) : name(n), line(std::move(l)) {}
  std::string_view name;
  std::string payload_json;
  std::optional<telnet::LineParts> line;  // when set, the payload is its "mud-output"
};

struct Outgoing {
  enum class Kind { Event, Reply };
  Kind kind = Kind::Event;
  std::string name;        // event name (events only)
  std::string body;        // event payload JSON; reply result JSON or error text
  std::optional<telnet::LineParts> line;  // a line's event: its payload, unwritten
  std::size_t weight = 0;  // what it counts in the run's and the backlog's bytes (events only)
  std::uint64_t call = 0;  // call id (replies only)
  bool ok = true;          // replies only
  std::shared_ptr<EventBacklog> backlog;  // counted there until taken (events only)
};

// An event's payload JSON, a line's written now; take_payload moves it out.
std::string take_payload(PageEvent& e);
std::string payload_of(const Outgoing& o);

class EventQueue {
 public:
  // `wake` is called by the pushing thread when the queue needs a drain and none
  // is pending; it must only schedule the drain, never run it inline.
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push_event(std::string_view name, std::string payload_json);
  void push_reply(std::uint64_t call, bool ok, std::string body);
  // All of `events` in order, in one step; each counts in `backlog` (when given) until
  // taken. `events` is left empty.
  void push_events(std::vector<PageEvent>& events, const std::shared_ptr<EventBacklog>& backlog);

  // The next run in queue order: either the replies at the front, or the events at
  // the front up to `max_events` / `max_bytes` (always at least one). An empty result
  // ends the drain: the next push wakes again. A non-empty result keeps the drain
  // pending, so the drainer must call take() again once it has delivered the run.
  std::vector<Outgoing> take(std::size_t max_events, std::size_t max_bytes);

  // The drainer gave up the drain it had pending: its page went away, and the runs it
  // waited on will never be reported. Wakes a new drain, whether or not anything is
  // queued, so the flag never stays set with nobody draining.
  void restart_drain();

  // Whether the next run would be replies (which must not pass a batch still running).
  bool replies_first() const;

  std::size_t size() const;

 private:
  void push(Outgoing o);
  void wake_after_push(bool wake);

  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::deque<Outgoing> items_;
  bool pending_ = false;  // a drain is scheduled or running
};

}  // namespace brimble
