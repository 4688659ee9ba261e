#pragma once
// The connection a command list (typed, alias, trigger, timer, vitals, walk) was started
// for. The list ends, sending nothing more, once that connection is no longer the current
// one, and its waits end at once when the connection does: no list of one game reaches the
// next.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace brimble {
struct AppState;
struct AppStateHolder;
}  // namespace brimble

namespace brimble::telnet {

struct InnerCell;

// What ends with one connection (or with the time without one): the waits of its lists.
class ConnectionEnd {
 public:
  ConnectionEnd();
  // Wakes every wait now and ends every later one at once.
  void end();
  // Sleeps `ms` on the calling task's executor; false when the end came first.
  asio::awaitable<bool> sleep(std::uint64_t ms);

 private:
  struct Waits;
  std::shared_ptr<Waits> waits_;
};

struct CommandOrigin {
  std::weak_ptr<InnerCell> connection;  // empty: started while none was up
  std::shared_ptr<ConnectionEnd> end = std::make_shared<ConnectionEnd>();
};

// The origin of a list that starts now. Called with the state lock held.
CommandOrigin origin_now(const AppState& s);
asio::awaitable<CommandOrigin> current_origin(AppStateHolder& state);

// Whether the connection the list was started for is still the current one.
bool still_current(const AppState& s, const CommandOrigin& origin);

}  // namespace brimble::telnet
