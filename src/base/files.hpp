#pragma once
// File-system checks that follow links and treat any error as "missing".
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace brimble::files {

bool present(const std::filesystem::path& p);
bool is_dir(const std::filesystem::path& p);
bool is_regular(const std::filesystem::path& p);
// Modification time as (seconds, nanoseconds); false when it cannot be read.
bool mtime(const std::filesystem::path& p, std::pair<long long, long>& out, bool* regular = nullptr);

// Writes all of `data` to `fd`, retrying short and interrupted writes; on false errno holds the cause.
bool write_all(int fd, std::string_view data);

// Local files are read whole up to this size; anything larger is refused.
inline constexpr std::size_t kReadCap = std::size_t{64} << 20;

// The whole content of a regular file (links followed) of at most `cap` bytes. The open
// never blocks, so a FIFO or a device is refused ("not a regular file") rather than waited
// on or read without end; other errors are the system's description of the cause.
Result<std::string> read_regular(const std::filesystem::path& p, std::size_t cap = kReadCap);
// The same for a path relative to an open folder (or AT_FDCWD), which saves the lookup of
// the folder's own path when many files in it are read.
Result<std::string> read_regular_at(int dir_fd, const std::filesystem::path& p, std::size_t cap = kReadCap);
// The same for a file already open, read from its current offset; the descriptor stays open.
Result<std::string> read_regular_fd(int fd, std::size_t cap = kReadCap);

}  // namespace brimble::files
