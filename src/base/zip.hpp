#pragma once
// ZIP archives. Reading goes through libarchive's seekable reader (central directory; stored,
// deflate, bzip2 and zstd members, CRC checked at each member's end). Writing is our own on
// zlib: raw deflate with CRC and sizes in the local header, DOS time in UTC, Unix mode 0644,
// no extra fields, no data descriptors.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace brimble::zip {

// Writes an archive to a descriptor that it does not own.
class ZipWriter {
 public:
  // Every member gets `modified` (seconds since the epoch) as its UTC DOS date and time.
  ZipWriter(int fd, std::time_t modified);
  // Appends the archive to `out`, which must outlive the writer.
  ZipWriter(std::string& out, std::time_t modified);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Names the next member; fails for a name the format cannot hold.
  Result<void> begin(std::string name);
  // Writes the named member's whole content.
  Result<void> write(std::string_view content);
  // The central directory and the end record.
  Result<void> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Bounds for unpacking an archive from outside: its members, and their bytes together.
inline constexpr std::size_t kMaxEntries = 10000;
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{64} << 20;

struct Member {
  std::string name;  // as stored
  bool is_dir = false;
  bool is_regular = false;  // a plain file: not a folder, link, device or pipe
  std::uint64_t size = 0;  // the uncompressed size the archive claims
};

class ZipReader {
 public:
  // Reads the central directory of the archive on `fd`, which the reader then owns.
  static Result<ZipReader> open_fd(int fd);
  // Reads an archive held in memory, which the reader then owns.
  static Result<ZipReader> open_memory(std::string bytes);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // The next member in central-directory order, or nothing at the end.
  Result<std::optional<Member>> next();
  // Passes the current member's decompressed bytes to `sink` in chunks; a damaged member or a
  // checksum that does not match fails. `sink` may fail, and its error is answered as it is.
  Result<void> read(const std::function<Result<void>(std::string_view)>& sink);
  // After a failed read: the member could not be opened at all (a method or an encryption
  // that the reader lacks), rather than being damaged.
  bool member_unsupported() const;

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The MS-DOS (date, time) fields of a moment, in UTC; before 1980 gives 1980-01-01 00:00.
std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::time_t t);

}  // namespace brimble::zip
