#pragma once
// Bodies of the map commands: each uses the connection only under the AppState lock and
// writes its answer after releasing it.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "lib/app_state.hpp"
#include "lib/command.hpp"

namespace brimble::zarn {

// `f(db)` on the open database; without one the answer is R's empty value (null or []).
template <class R, class F>
asio::awaitable<Answer> with_map_db(Call& c, F f) {
  R r{};
  if (c.app.state) {
    auto guard = co_await c.app.state->mutex.lock();
    auto& db = c.app.state->state.map_db;
    if (db) r = f(*db);
  }
  co_return answer(r);
}

asio::awaitable<Answer> set_zarn_db_path(Call& c, std::string path);
asio::awaitable<Answer> get_map_image(Call& c, std::int64_t map_id);

}  // namespace brimble::zarn
