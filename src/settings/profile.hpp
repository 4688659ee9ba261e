#pragma once
// Profile records and the profile files in the data folder's "profiles" folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "alias/alias.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "timer/timer.hpp"
#include "trigger/trigger.hpp"
#include "vitals/vitals.hpp"

namespace brimble {

struct Profile {
  Uuid id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  bool auto_connect = false;
  bool auto_login = false;
  std::optional<std::string> character_name;
  std::optional<std::string> default_layout_id;
  std::uint64_t inter_command_delay_ms = 0;
  std::vector<Trigger> triggers;
  std::vector<Alias> aliases;
  std::vector<Timer> timers;
  std::vector<VitalsTrigger> vitals_triggers;
};

// An entry of the profile list, taken from the file's content.
struct ProfileSummary {
  Uuid id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
};

}  // namespace brimble

namespace brimble::json {

template <>
struct RecordDef<Profile> {
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields = std::make_tuple(
      req("id", &Profile::id), req("name", &Profile::name), req("host", &Profile::host),
      req("port", &Profile::port), req("auto_connect", &Profile::auto_connect),
      def("auto_login", &Profile::auto_login), opt("character_name", &Profile::character_name),
      opt("default_layout_id", &Profile::default_layout_id),
      req("inter_command_delay_ms", &Profile::inter_command_delay_ms), req("triggers", &Profile::triggers),
      req("aliases", &Profile::aliases), req("timers", &Profile::timers),
      req("vitals_triggers", &Profile::vitals_triggers));
};

template <>
struct RecordDef<ProfileSummary> {
  static constexpr std::string_view name = "ProfileSummary";
  static constexpr auto fields =
      std::make_tuple(req("id", &ProfileSummary::id), req("name", &ProfileSummary::name),
                      req("host", &ProfileSummary::host), req("port", &ProfileSummary::port));
};

}  // namespace brimble::json

namespace brimble::settings {

// "<data>/profiles/<id, hyphenated lower case>.json"
std::filesystem::path profile_path(const std::filesystem::path& data_dir, const Uuid& id);

// Errors: "Failed to read profile: …" / "Failed to parse profile: …" (with line and column).
Result<Profile> load_profile(const std::filesystem::path& data_dir, const Uuid& id);

// The profile in one file, read as load_profile and list_profiles read it.
Result<Profile> read_profile_file(const std::filesystem::path& file);

// Whether list_profiles reads a file of this name: its extension (after the last ".", not
// a leading one) is exactly "json".
bool is_profile_file_name(std::string_view name);

// Summaries of every readable "*.json" profile file, in directory order; others are skipped silently.
// No "profiles" folder: the empty list. Error: "Failed to read profiles directory: …".
Result<std::vector<ProfileSummary>> list_profiles(const std::filesystem::path& data_dir);

// Writes the file named by the profile's own id (after ensure_dirs).
// Errors: those of ensure_dirs, or "Failed to write profile: …".
Result<void> save_profile_to_disk(const std::filesystem::path& data_dir, const Profile& profile);

// Errors: "Profile not found" / "Failed to delete profile: …".
Result<void> delete_profile_from_disk(const std::filesystem::path& data_dir, const Uuid& id);

}  // namespace brimble::settings
