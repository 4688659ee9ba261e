#pragma once
// Area map images: the compiled-in table of file names and the data URL of one image.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "lib/resources.hpp"

namespace brimble::zarn {

// The image file name of an area, or "" for an id without one.
std::string map_id_to_filename(std::int64_t map_id);

// Where the image may lie, in order: beside the chosen database file, then the shipped folders.
std::vector<std::filesystem::path> map_image_candidates(const std::string& file_name,
                                                        const std::optional<std::string>& zarn_db_path,
                                                        const ResourceRoots& roots);

// The data URL of the first existing candidate; nullopt when none exists.
Result<std::optional<std::string>> read_map_image(const std::vector<std::filesystem::path>& candidates);

}  // namespace brimble::zarn
