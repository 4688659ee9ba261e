/*
 * Copies the shipped plugins into the data folder and later watches that folder for changes in
 * plugin code. Both halves walk the same two levels, plugin folders and the files directly in
 * them, and skip folders whose names are not UTF-8. The watcher is a coroutine on the app's
 * runtime that keeps a snapshot of modification times, compares it with a new scan at each tick
 * and tells the page through the shell.
 */
#include "plugin/builtin.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <set>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "lib/app.hpp"
#include "plugin/storage.hpp"
#include "settings/file_io.hpp"

namespace brimble {

namespace fs = std::filesystem;

namespace {

std::string err_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

Result<void> install_builtin_plugins(const fs::path& data_dir, const fs::path& base) {
  fs::path src = base / "builtin-plugins";
  // A program shipped without plugins is no error.
  if (!files::present(src)) return {};
  fs::path dst = data_dir / "plugins";
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return fail("Failed to create plugins dir: " + err_text(ec));
  fs::directory_iterator it(src, ec);
  if (ec) return fail("Failed to read builtin-plugins dir: " + err_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& plugin = it->path();
    std::string name = plugin.filename().string();
    if (!files::is_dir(plugin) || !unicode::is_valid_utf8(name)) continue;
    fs::path target = dst / name;
    std::error_code mk;
    fs::create_directories(target, mk);
    if (mk) return fail("Failed to create plugin dir " + name + ": " + err_text(mk));
    std::error_code lec;
    fs::directory_iterator files(plugin, lec);
    // An unreadable plugin folder is skipped so the others still get installed, whereas a target
    // folder that cannot be made ends the whole copy.
    if (lec) continue;
    for (; files != fs::directory_iterator(); files.increment(lec)) {
      if (lec) break;
      const fs::path& from = files->path();
      if (!files::is_regular(from)) continue;
      fs::path to = target / from.filename();
      bool copy;
      // An existing storage.json is kept whatever its age, or a newer shipped one would wipe the
      // plugin's stored values.
      if (from.filename() == "storage.json") {
        copy = !files::present(to);
      } else {
        std::pair<long long, long> ts, td;
        // Pairs compare seconds first, then nanoseconds: a target at (100, 5) is older than a
        // source at (100, 9) and is replaced, while equal times are left alone. A time that cannot
        // be read counts as a reason to copy.
        copy = !files::present(to) || !files::mtime(from, ts) || !files::mtime(to, td) || td < ts;
      }
      if (!copy) continue;
      std::error_code cec;
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, cec);
      if (!cec) fs::permissions(to, fs::status(from, cec).permissions(), cec);
    }
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> FileWatchState::check_changes(const fs::path& data_dir) {
  std::vector<std::pair<std::string, std::string>> changes;
  fs::path root = data_dir / "plugins";
  if (!files::present(root)) return changes;
  // Filled afresh in each scan and then put in place of files, so deleted files drop out of the
  // snapshot without being reported.
  std::unordered_map<std::string, std::pair<long long, long>> next;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) {
    files = std::move(next);
    return changes;
  }
  // With an empty snapshot there is nothing to compare against, so the scan only records times;
  // otherwise the first one would report each file as added.
  const bool compare = !files.empty();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& plugin = it->path();
    std::string id = plugin.filename().string();
    if (!files::is_dir(plugin) || !unicode::is_valid_utf8(id)) continue;
    std::error_code lec;
    fs::directory_iterator fit(plugin, lec);
    if (lec) continue;
    for (; fit != fs::directory_iterator(); fit.increment(lec)) {
      if (lec) break;
      const fs::path& file = fit->path();
      std::string name = file.filename().string();
      bool utf8 = unicode::is_valid_utf8(name);
      // Stored values and files still being written are not the plugin's code.
      if (utf8 && (is_storage_file(name) || settings::is_temp_name(name))) continue;
      std::pair<long long, long> t;
      bool regular = false;
      if (!files::mtime(file, t, &regular) || !regular) continue;
      next[file.string()] = t;
      if (compare) {
        auto old = files.find(file.string());
        // Any different time counts, also an older one, as when a file is restored from a backup.
        // A name that is not UTF-8 is reported as an empty string.
        if (old == files.end() || old->second != t) changes.emplace_back(id, utf8 ? name : std::string());
      }
    }
  }
  files = std::move(next);
  return changes;
}

void start_file_watcher(App& app, fs::path data_dir, std::chrono::milliseconds interval) {
  // The lambda holds app by reference, so app must outlive the coroutine; data_dir is moved in and
  // belongs to it.
  asio::co_spawn(
      app.runtime(),
      [&app, data_dir = std::move(data_dir), interval]() -> asio::awaitable<void> {
        FileWatchState state;
        // Takes the baseline; its answer is empty and not needed.
        state.check_changes(data_dir);
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // The first look is one interval after the snapshot: sooner would compare it with itself.
        auto next = std::chrono::steady_clock::now() + interval;
        for (;;) {
          timer.expires_at(next);
          co_await timer.async_wait(asio::use_awaitable);
          // Counted from the planned time, not from now, so scans do not drift: with 2 s steps, a
          // scan that starts at 2 s and takes half a second is still followed by one at 4 s.
          next += interval;
          std::set<std::string> seen;
          for (auto& [id, file] : state.check_changes(data_dir)) {
            // Only the first changed file found for a plugin is named in its event; further ones
            // in the same scan are dropped.
            if (!seen.insert(id).second) continue;
            json::Writer w;
            w.begin_object();
            w.key("plugin_id");
            w.string(id);
            w.key("file_name");
            w.string(file);
            w.end_object();
            app.shell().emit("plugin-changed", w.take());
          }
        }
      },
      asio::detached);
}

}  // namespace brimble
