/*
 * Switches the map database and serves area images. Both commands hold the AppState lock only
 * while they touch shared state: the new file is opened before the lock is taken, and an image is
 * read after it is released.
 */
#include "zarn/commands.hpp"

#include "lib/resources.hpp"
#include "settings/settings_file.hpp"
#include "zarn/map_images.hpp"

namespace brimble::zarn {

asio::awaitable<Answer> set_zarn_db_path(Call& c, std::string path) {
  auto open = [&path] { return open_map_file(path); };
  auto db = co_await on_blocking(c, open);
  // A file that fails to open ends the command here, so the current connection and the stored path
  // stay as they were.
  if (!db) co_return fail(db.error());
  if (!c.app.state) co_return answer_null();
  Result<void> saved;
  {
    auto guard = co_await c.app.state->mutex.lock();
    AppState& s = c.app.state->state;
    c.app.state->map_db.replace(std::move(db.value()));
    s.settings.zarn_db_path = path;
    saved = settings::save_settings_to_disk(s.data_dir, s.settings);
  }
  co_return answer(saved);
}

asio::awaitable<Answer> get_map_image(Call& c, std::int64_t map_id) {
  std::string name = map_id_to_filename(map_id);
  if (name.empty()) co_return answer_null();
  std::optional<std::string> chosen;
  if (c.app.state) {
    auto guard = co_await c.app.state->mutex.lock();
    chosen = c.app.state->state.settings.zarn_db_path;
  }
  // Works on the copied path, so a change of database from here on does not affect this look-up.
  auto candidates = map_image_candidates(name, chosen, default_resource_roots(c.app.shell().resource_dir()));
  co_return answer(read_map_image(candidates));
}

}  // namespace brimble::zarn
