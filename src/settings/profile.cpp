/*
 * Keeps each profile as one JSON file under "profiles", named by the profile's id, so the id alone
 * leads to the file. Loading one profile and listing them all share one reader, which turns a file
 * into a record or an error text. Listing reads every matching file in full and keeps only the
 * summary fields. A save first makes sure the folders exist, then puts the whole file in place
 * through the temporary-file writer.
 */
#include "settings/profile.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unicode.hpp"
#include "settings/file_io.hpp"
#include "settings/settings_file.hpp"

namespace brimble::settings {

namespace fs = std::filesystem;

Result<Profile> read_profile_file(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return fail("Failed to read profile: " + text.error());
  // Checked before parsing, so bad bytes are reported as a read failure and not as a parse error.
  if (!unicode::is_valid_utf8(*text)) return fail("Failed to read profile: file is not valid UTF-8 text");
  auto rec = json::from_text<Profile>(*text);
  if (!rec) return fail("Failed to parse profile: " + rec.error());
  return std::move(rec.value());
}

bool is_profile_file_name(std::string_view name) {
  auto dot = name.rfind('.');
  // ".json" has its only dot in front and is refused, "a.b.json" passes, and "a.JSON" does not, as
  // case counts.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

fs::path profile_path(const fs::path& data_dir, const Uuid& id) {
  return data_dir / "profiles" / (id.str() + ".json");
}

Result<Profile> load_profile(const fs::path& data_dir, const Uuid& id) {
  return read_profile_file(profile_path(data_dir, id));
}

Result<std::vector<ProfileSummary>> list_profiles(const fs::path& data_dir) {
  fs::path dir = data_dir / "profiles";
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return std::vector<ProfileSummary>{};
  // The directory is closed on each way out; a null handle is never passed to closedir.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return fail("Failed to read profiles directory: " + os_error(errno));
  std::vector<ProfileSummary> out;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) break;
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !is_profile_file_name(name)) continue;
    auto p = read_profile_file(dir / std::string(name));
    if (!p) continue;
    // A save writes to the id's own file, so a mismatched one would be listed twice.
    if (name != p->id.str() + ".json") {
      std::fprintf(stderr, "[settings] profile file %.*s holds profile %s; skipped\n", static_cast<int>(name.size()),
                   name.data(), p->id.str().c_str());
      continue;
    }
    // The strings may be moved out because the full record is dropped at the end of this round.
    out.push_back(ProfileSummary{p->id, std::move(p->name), std::move(p->host), p->port});
  }
  return out;
}

Result<void> save_profile_to_disk(const fs::path& data_dir, const Profile& profile) {
  // Must come first: replace_file makes its temporary file beside the target, so the folder has to
  // be there.
  if (auto r = ensure_dirs(data_dir); !r) return r;
  auto text = json::to_file_text(profile);
  if (!text) return fail("Failed to write profile: " + text.error());
  if (auto r = replace_file(profile_path(data_dir, profile.id), *text, 0600); !r)
    return fail("Failed to write profile: " + r.error());
  return {};
}

Result<void> delete_profile_from_disk(const fs::path& data_dir, const Uuid& id) {
  fs::path file = profile_path(data_dir, id);
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return fail("Profile not found");
  if (::unlink(file.c_str()) != 0) return fail("Failed to delete profile: " + os_error(errno));
  return {};
}

}  // namespace brimble::settings
