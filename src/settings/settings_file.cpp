#include "settings/settings_file.hpp"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

#include "base/unicode.hpp"
#include "settings/archive.hpp"
#include "settings/file_io.hpp"

namespace brimble::settings {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "settings.json";

// The record the file holds, if it can be used.
std::optional<AppSettings> read_settings_file(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto rec = read_settings_record(file);
  if (!rec) return std::nullopt;
  return std::move(rec.value());
}

// Keeps a settings file that does not load, so a save never silently replaces it.
Result<void> move_aside_if_unusable(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (read_settings_file(file)) return {};
  return keep_aside(file);
}

}  // namespace

Result<AppSettings> read_settings_record(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return fail(text.error());
  if (!unicode::is_valid_utf8(*text)) return fail("file is not valid UTF-8 text");
  return json::from_text<AppSettings>(*text);  // depth limit and trailing text checked here
}

Result<void> ensure_dirs(const fs::path& data_dir) {
  // Private: whoever may write here may add triggers that send commands.
  if (auto r = make_private_dirs(data_dir / "profiles"); !r) return fail("Failed to create profiles directory: " + r.error());
  if (auto r = make_private_dirs(data_dir / "plugins"); !r) return fail("Failed to create plugins directory: " + r.error());
  return {};
}

void remove_stale_temp_files(const fs::path& data_dir) {
  remove_stale_temps(data_dir);
  remove_stale_temps(data_dir / "profiles");
  // Each plugin's own folder, never one reached through a link.
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / "plugins", ec), end; !ec && it != end; it.increment(ec))
    if (std::error_code e; it->is_directory(e) && !it->is_symlink(e)) remove_stale_temps(it->path());
  remove_stale_dirs(data_dir, kImportStagingMark);
}

AppSettings load_settings(const fs::path& data_dir) {
  if (auto rec = read_settings_file(data_dir / kSettingsFile)) return std::move(*rec);
  return AppSettings{};
}

Result<void> save_settings_to_disk(const fs::path& data_dir, const AppSettings& settings) {
  if (auto r = ensure_dirs(data_dir); !r) return r;
  auto text = json::to_file_text(settings);
  if (!text) return fail("Failed to write settings: " + text.error());
  fs::path file = data_dir / kSettingsFile;
  if (auto r = move_aside_if_unusable(file); !r) return fail("Failed to write settings: " + r.error());
  if (auto r = replace_file(file, *text, 0600); !r) return fail("Failed to write settings: " + r.error());
  return {};
}

}  // namespace brimble::settings
