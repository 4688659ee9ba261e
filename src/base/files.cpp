#include "base/files.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace brimble::files {

bool present(const std::filesystem::path& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool mtime(const std::filesystem::path& p, std::pair<long long, long>& out, bool* regular) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  if (regular) *regular = S_ISREG(st.st_mode);
  out = {static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
  return true;
}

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

}  // namespace brimble::files
