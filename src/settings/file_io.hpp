#pragma once
// Whole-file reads and replacing writes for the data folder's files.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"

namespace brimble::settings {

// The whole file if it is a regular one within the local-file cap (files::read_regular).
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `content` to a new temporary file beside `target` (created with `mode` before the
// creation mask), flushes it to disk and renames it over `target`, so a failed or cut-off
// write never leaves a damaged file. The error is the system's description of the cause.
Result<void> replace_file(const std::filesystem::path& target, std::string_view content, mode_t mode);

// The system's description of an errno value.
std::string os_error(int err);

}  // namespace brimble::settings
