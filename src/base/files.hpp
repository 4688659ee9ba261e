#pragma once
// File-system checks that follow links and treat any error as "missing".
#include <filesystem>
#include <string_view>
#include <utility>

namespace brimble::files {

bool present(const std::filesystem::path& p);
bool is_dir(const std::filesystem::path& p);
bool is_regular(const std::filesystem::path& p);
// Modification time as (seconds, nanoseconds); false when it cannot be read.
bool mtime(const std::filesystem::path& p, std::pair<long long, long>& out, bool* regular = nullptr);

// Writes all of `data` to `fd`, retrying short and interrupted writes; on false errno holds the cause.
bool write_all(int fd, std::string_view data);

}  // namespace brimble::files
