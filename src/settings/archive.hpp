#pragma once
// Settings export and import: "settings.json", the profile files and the plugins'
// "storage.json" files as one ZIP archive. The caller holds the state lock for the whole call.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace brimble::settings {

// Writes the archive to a temporary file beside `dest` and renames it over `dest` when whole,
// so a failed export leaves an older archive there as it was. Answers `dest` unchanged.
Result<std::string> export_settings(const std::filesystem::path& data_dir, const std::string& dest,
                                    std::time_t now = std::time(nullptr));

// Unpacks every accepted member into a temporary file beside its target first (checksums
// checked); only when all of them are whole are they renamed into place, in archive order.
// A failure leaves the data folder as it was. Answers the "… files imported." message.
Result<std::string> import_settings(const std::filesystem::path& data_dir, const std::string& zip_path);

// Whether an import writes a member of this name (as stored in the archive).
bool accepted_member(std::string_view name);

}  // namespace brimble::settings
