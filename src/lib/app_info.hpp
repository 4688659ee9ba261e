#pragma once
// What the page learns about the program itself.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brimble {

inline constexpr std::string_view kAppVersion = BRIMBLE_VERSION;

std::string get_app_version();

// A copy of the update offer's text, or nothing.
std::optional<std::string> get_update_info(const std::optional<std::string>& update_info);

// Reads the first candidate that exists (metadata readable, links followed) whole as UTF-8;
// later candidates are not tried once one exists. Read errors are answered as the system
// words them, "stream did not contain valid UTF-8" for other text; no candidate at all:
// "CHANGELOG.md not found".
Result<std::string> get_changelog(const std::vector<std::filesystem::path>& candidates);

}  // namespace brimble
