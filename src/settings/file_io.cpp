#include "settings/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/uuid.hpp"

namespace brimble::settings {

namespace fs = std::filesystem;

std::string os_error(int err) { return std::strerror(err); }

Result<std::string> read_file(const fs::path& path) { return files::read_regular(path); }

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<void> replace_file(const fs::path& target, std::string_view content, mode_t mode) {
  fs::path dir = target.parent_path();
  // A hidden name whose extension is never "json", so listings pass over a leftover.
  std::string base = "." + target.filename().string() + ".tmp-";
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir / (base + Uuid::random_v4().str().substr(0, 8));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(os_error(errno));

  int err = 0;
  if (!write_all(fd, content)) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  // Make the rename itself durable; the new content is complete either way.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace brimble::settings
