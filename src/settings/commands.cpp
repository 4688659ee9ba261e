/*
 * Applies settings and profile changes to the files and to the shared state in memory. Both saves
 * write the file first and touch memory only on success. Activation reads the profile first, then
 * loads the engines, swaps the timer callbacks and records the profile as the active one.
 */
#include "settings/commands.hpp"

#include <memory>

#include "settings/settings_file.hpp"

namespace brimble::settings {

namespace fs = std::filesystem;

AppSettings get_settings(const AppSettings& in_memory) { return in_memory; }

Result<void> save_settings(AppSettings& in_memory, const fs::path& data_dir, AppSettings new_settings) {
  // Only the backend sets these two (profile activation, the map choice): a record the page
  // read before such a change must not put the old value back.
  new_settings.last_profile_id = in_memory.last_profile_id;
  new_settings.zarn_db_path = in_memory.zarn_db_path;
  // A failed write returns here, before in_memory is assigned.
  if (auto r = save_settings_to_disk(data_dir, new_settings); !r) return r;
  in_memory = std::move(new_settings);
  return {};
}

Result<std::vector<ProfileSummary>> get_profiles(const fs::path& data_dir) { return list_profiles(data_dir); }

Result<Profile> get_profile(const fs::path& data_dir, const Uuid& id) { return load_profile(data_dir, id); }

namespace {

void load_engines(ActiveProfile& active, const Profile& p) {
  active.trigger_engine.load(p.triggers);
  active.alias_engine.load(p.aliases);
  active.timer_engine.load(p.timers);
  active.vitals_engine.load(p.vitals_triggers);
}

}  // namespace

Result<void> save_profile(const fs::path& data_dir, ActiveProfile& active, Profile profile) {
  if (auto r = save_profile_to_disk(data_dir, profile); !r) return r;
  // Saving a profile that is not active changes only its file.
  if (active.profile && active.profile->id == profile.id) {
    // Must precede the move below, which leaves `profile` without its lists.
    load_engines(active, profile);
    active.profile = std::move(profile);
  }
  return {};
}

Result<void> delete_profile(const fs::path& data_dir, const Uuid& id) { return delete_profile_from_disk(data_dir, id); }

Result<Profile> load_profile(ProfileActivation& ctx, const Uuid& id, RunActions run_actions,
                             EmitTimerEvent emit_timer_event) {
  auto read = load_profile(ctx.data_dir, id);
  if (!read) return read;
  // Refers into `read`, which therefore stays unmoved until it is returned.
  const Profile& p = read.value();
  // Timers dropped here report through the previous activation's event callback.
  load_engines(ctx.active, p);

  ctx.active.timer_engine.action_callback = std::make_shared<const TimerEngine::ActionCallback>(
      [run = std::move(run_actions)](std::vector<TriggerAction> actions) {
        // Calling an empty std::function would throw, so without an effect the actions are
        // dropped.
        if (run) run(std::move(actions));
      });
  ctx.active.timer_engine.event_callback = std::make_shared<const TimerEngine::EventCallback>(
      [emit = std::move(emit_timer_event)](TimerEvent ev) {
        if (!emit) return;
        // Covers the JSON conversion as well as the emit, so neither can throw into the timer
        // engine.
        try {
          emit(json::to_compact(ev));
        } catch (...) {
          // A failed emit loses the event, nothing more.
        }
      });

  // Stays set in memory even if the write below fails, so the next successful save_settings stores
  // it.
  ctx.settings.last_profile_id = p.id;
  (void)save_settings_to_disk(ctx.data_dir, ctx.settings);
  ctx.active.profile = p;
  return read;
}

}  // namespace brimble::settings
