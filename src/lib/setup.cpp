#include "lib/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "lib/actions.hpp"
#include "lib/app_state.hpp"
#include "plugin/builtin.hpp"
#include "plugin/community.hpp"
#include "settings/credentials.hpp"
#include "settings/settings_file.hpp"
#include "telnet/command_pipeline.hpp"
#include "zarn/map_store.hpp"

namespace brimble {

namespace fs = std::filesystem;

namespace {

std::optional<MapDb> open_map_db(const AppSettings& settings, const ResourceRoots& roots) {
  if (settings.zarn_db_path) {
    // Checked as set_zarn_db_path checks it: an imported setting may name anything.
    auto db = zarn::open_map_file(*settings.zarn_db_path);
    if (db) return std::move(db.value());
    // A stale choice falls back to the shipped database; the setting stays as it is.
    std::fprintf(stderr, "[zarn] map database %s not opened: %s\n", json::quote(*settings.zarn_db_path).c_str(),
                 db.error().c_str());
  }
  auto shipped = find_resource(roots, fs::path("zarn-data") / "_zarnmap_database.db");
  if (!shipped) return std::nullopt;
  std::string path = shipped->string();
  if (!unicode::is_valid_utf8(path)) return std::nullopt;
  auto db = open_db(path);
  if (!db) return std::nullopt;  // later candidates are not tried
  return std::move(db.value());
}

}  // namespace

bool run_setup(App& app, SetupSteps steps) {
  // 1-2. Version gate and the update offer, before any local data is touched.
  GateOutcome gate = steps.version_gate ? steps.version_gate(app) : GateOutcome{true, std::nullopt};
  if (!gate.proceed) {
    if (steps.end_program)
      steps.end_program();
    else
      exit_after_gate();
    return false;
  }
  app.update_info = gate.update_info;
  if (steps.after_gate) steps.after_gate();

  // 3-4. Data folder and its subfolders.
  fs::path data_dir = app.shell().app_data_dir().value_or(fs::path(".brimble"));
  (void)settings::ensure_dirs(data_dir);
  settings::remove_stale_temp_files(data_dir);
  remove_stale_install_dirs(default_community_config());

  // 5. Built-in plugins.
  ResourceRoots roots = steps.roots ? *steps.roots : default_resource_roots(app.shell().resource_dir());
  for (const fs::path& base : builtin_plugin_bases(roots)) (void)install_builtin_plugins(data_dir, base);

  // 6-9. Settings, map database, empty engines, the shared state.
  auto holder = std::make_shared<AppStateHolder>();
  AppState& s = holder->state;
  s.settings = settings::load_settings(data_dir);
  holder->map_db.replace(open_map_db(s.settings, roots));
  s.data_dir = data_dir;
  holder->credentials = {data_dir, settings::credential_key_file(app.shell().app_config_dir().value_or(fs::path(".brimble-config")))};
  holder->log_places.set_settings_folder(s.settings.log_folder);
  connect_engines(app, s);
  app.state = holder;
  action_hooks().send_command = telnet::send_command_action;

  // 10. The plugin file watcher, for the life of the process.
  start_file_watcher(app, data_dir);
  return true;
}

}  // namespace brimble

namespace brimble {

PendingVersionCheck start_version_check() {
  return PendingVersionCheck::start([] { return check_version(BRIMBLE_VERSION_CHECK_URL); });
}

void setup(App& app, PendingVersionCheck check, std::function<void()> after_gate) {
  SetupSteps steps;
  steps.version_gate = [&check](App& a) { return run_version_gate(a.shell(), check.wait()); };
  steps.after_gate = std::move(after_gate);
  run_setup(app, std::move(steps));
}

}  // namespace brimble
