#pragma once
// Bodies of the settings and profile commands (the password commands are in credentials.hpp). Each takes references to just the
// shared-state fields it needs; the caller holds the state lock for the whole call, and turns
// the result into the reply (compact JSON, null for void, or the error text).
//
//   get_settings      -> get_settings(settings)                     copy under the lock, write it after
//   save_settings     -> save_settings(settings, data_dir, new)     memory changes only when the file was written;
//                                                                  last_profile_id and zarn_db_path stay as they are
//   get_profiles      -> get_profiles(data_dir)
//   get_profile       -> get_profile(data_dir, id)
//   save_profile      -> save_profile(data_dir, active, profile)    reloads the engines when it is the active one
//   delete_profile    -> delete_profile(data_dir, id)
//   load_profile      -> load_profile(activation, id, run_actions, emit_timer_event)
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alias/alias.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "settings/app_settings.hpp"
#include "settings/profile.hpp"
#include "timer/timer.hpp"
#include "trigger/trigger.hpp"
#include "vitals/vitals.hpp"

namespace brimble::settings {

// The active profile and the four engines that hold its lists.
struct ActiveProfile {
  std::optional<Profile>& profile;
  TriggerEngine& trigger_engine;
  AliasEngine& alias_engine;
  TimerEngine& timer_engine;
  VitalsEngine& vitals_engine;
};

// What activating a profile touches.
struct ProfileActivation {
  const std::filesystem::path& data_dir;
  AppSettings& settings;
  ActiveProfile active;
};

// Starts a task of its own that runs the actions to their end, and returns at once.
using RunActions = std::function<void(std::vector<TriggerAction>)>;
// Emits "timer-event" with this compact JSON payload; a failed emit is dropped.
using EmitTimerEvent = std::function<void(std::string payload)>;

AppSettings get_settings(const AppSettings& in_memory);
Result<void> save_settings(AppSettings& in_memory, const std::filesystem::path& data_dir, AppSettings new_settings);

Result<std::vector<ProfileSummary>> get_profiles(const std::filesystem::path& data_dir);
Result<Profile> get_profile(const std::filesystem::path& data_dir, const Uuid& id);
Result<void> save_profile(const std::filesystem::path& data_dir, ActiveProfile& active, Profile profile);
Result<void> delete_profile(const std::filesystem::path& data_dir, const Uuid& id);

// Reads the profile, loads the engines (triggers, aliases, timers, vitals), installs new timer
// callbacks built from the two effects, remembers the id in the settings (the settings file's
// write may fail silently) and makes it the active profile. A profile that does not read
// changes nothing.
Result<Profile> load_profile(ProfileActivation& ctx, const Uuid& id, RunActions run_actions,
                             EmitTimerEvent emit_timer_event);

}  // namespace brimble::settings
