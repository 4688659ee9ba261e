#pragma once
// The data folder's layout and "settings.json".
#include <filesystem>

#include "base/result.hpp"
#include "settings/app_settings.hpp"

namespace brimble::settings {

// Creates "profiles" and then "plugins" in the data folder, with any missing parents
// (each new folder 0700). Errors: "Failed to create profiles directory: …" / "Failed to create plugins directory: …".
Result<void> ensure_dirs(const std::filesystem::path& data_dir);

// Removes the temporary files of interrupted saves from the data folder, "profiles" and
// each plugin's folder, and the staging folders of interrupted imports; run at start,
// before anything reads them. Those a running copy holds stay.
void remove_stale_temp_files(const std::filesystem::path& data_dir);

// The record a settings file holds, read as load_settings reads it; else why it does not load.
Result<AppSettings> read_settings_record(const std::filesystem::path& file);

// The record in "settings.json", or the default record when the file cannot be used.
// Never fails, reports nothing, leaves the file as it is.
AppSettings load_settings(const std::filesystem::path& data_dir);

// Writes the record, pretty-printed, as "settings.json" (after ensure_dirs). A file already
// there that would not load is first moved aside to "settings.json.unreadable-<time>".
// Errors: those of ensure_dirs, or "Failed to write settings: …".
Result<void> save_settings_to_disk(const std::filesystem::path& data_dir, const AppSettings& settings);

}  // namespace brimble::settings
