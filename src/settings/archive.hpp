#pragma once
// Settings export and import: "settings.json", the profile files and the plugins'
// "storage.json" files as one ZIP archive. An export takes no lock (each file it reads is
// replaced whole by a rename); an import needs the state lock only for StagedImport::commit.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "settings/file_io.hpp"

namespace brimble::settings {

// Writes the archive to a temporary file beside `dest` and renames it over `dest` when whole,
// so a failed export leaves an older archive there as it was. Answers `dest` unchanged.
Result<std::string> export_settings(const std::filesystem::path& data_dir, const std::string& dest,
                                    std::time_t now = std::time(nullptr));

// An import unpacked and checked, not yet in place: every member in a private staging
// folder in the data folder, which goes when this does.
struct StagedImport {
  struct Member {
    std::string name;  // as stored in the archive
    std::filesystem::path target, staged;
  };
  std::vector<Member> members;
  // Members left out, each as its name and why: a profile file that holds another id.
  std::vector<std::string> skipped;
  std::vector<std::filesystem::path> made_dirs;
  LockedDir staging;

  // Renames the members into place, in archive order: only renames, so the caller may hold
  // the state lock for it. Answers the "… files imported." message, naming what was skipped.
  Result<std::string> commit();
};

// Unpacks every accepted member into the staging folder (checksums checked), within
// zip::kMaxEntries members and zip::kMaxUnpackedBytes, and reads each settings and profile
// member as the next start would. Only regular-file members are taken. A profile file that
// holds another id is skipped, as the start skips it; anything else wrong refuses the whole
// import and leaves the data folder as it was.
Result<StagedImport> stage_import(const std::filesystem::path& data_dir, const std::string& zip_path);

// stage_import, then commit.
Result<std::string> import_settings(const std::filesystem::path& data_dir, const std::string& zip_path);

// The name of a staging folder begins with this.
inline constexpr std::string_view kImportStagingMark = ".import-";

// Where an import writes a member of this name (as stored in the archive): the path relative
// to the data folder with its empty and "." parts dropped, or none for a member it skips.
std::optional<std::string> accepted_member(std::string_view name);

}  // namespace brimble::settings
