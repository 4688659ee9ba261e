#pragma once
// Bodies of the map commands. A look-up holds its connection's own lock, not the AppState
// lock, and runs on the blocking pool under a step budget, so a long one delays no other
// command and ends when the program does.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "lib/app_state.hpp"
#include "lib/blocking.hpp"
#include "lib/command.hpp"
#include "zarn/map_store.hpp"

namespace brimble::zarn {

// `f(db)` on the open database; without one the answer is R's empty value (null or []).
template <class R, class F>
asio::awaitable<Answer> with_map_db(Call& c, F f) {
  auto conn = c.app.state ? c.app.state->map_db.current() : nullptr;
  if (!conn) co_return answer(R{});
  auto guard = co_await conn->lock.lock();
  auto job = [&] { return bounded(conn->db, c.app.stopping(), [&]() -> R { return f(conn->db); }); };
  co_return answer(co_await on_blocking(c, job));
}

asio::awaitable<Answer> set_zarn_db_path(Call& c, std::string path);
asio::awaitable<Answer> get_map_image(Call& c, std::int64_t map_id);

}  // namespace brimble::zarn
