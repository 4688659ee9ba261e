#pragma once
// File-system checks that follow links and treat any error as "missing".
#include <filesystem>
#include <utility>

namespace brimble::files {

bool present(const std::filesystem::path& p);
bool is_dir(const std::filesystem::path& p);
bool is_regular(const std::filesystem::path& p);
// Modification time as (seconds, nanoseconds); false when it cannot be read.
bool mtime(const std::filesystem::path& p, std::pair<long long, long>& out, bool* regular = nullptr);

}  // namespace brimble::files
