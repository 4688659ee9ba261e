/*
 * Answers questions about paths with stat, and reads or writes whole files through descriptors.
 * The readers form a chain: the path version calls the folder-relative one, which opens the file
 * and passes the descriptor to read_regular_fd, where the type check, the size cap and the read
 * loop are.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// On failure neither out nor *regular is written.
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

Result<std::string> read_regular(const std::filesystem::path& p, std::size_t cap) {
  return read_regular_at(AT_FDCWD, p, cap);
}

Result<std::string> read_regular_at(int dir_fd, const std::filesystem::path& p, std::size_t cap) {
  int fd = ::openat(dir_fd, p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  auto out = read_regular_fd(fd, cap);
  ::close(fd);
  return out;
}

Result<std::string> read_regular_fd(int fd, std::size_t cap) {
  struct stat st;
  // Asking the open descriptor, not the path, ties the answer to the very file that is read, even
  // if the path is replaced meanwhile.
  int bad = ::fstat(fd, &st) != 0 ? errno : 0;
  if (bad || !S_ISREG(st.st_mode)) return fail(bad ? std::strerror(bad) : "not a regular file");
  std::string out;
  // Sized up front so the buffer is not moved while it grows: some of these files hold secrets.
  out.reserve(std::min(static_cast<std::size_t>(st.st_size), cap) + 1);
  int err = 0;
  bool too_big = false;
  for (;;) {
    // The reported size is only a hint, as a file can grow while it is read. The request stops at
    // cap + 1, and that one extra byte tells an oversized file from one that just fits.
    if (out.size() == out.capacity()) out.reserve(std::min(out.capacity() * 2 + 4096, cap + 1));
    std::size_t room = out.capacity() - out.size();
    std::size_t old = out.size();
    out.resize(old + room);
    ssize_t n = ::read(fd, out.data() + old, room);
    if (n < 0 && errno == EINTR) {
      out.resize(old);
      continue;
    }
    // Cuts the string back to the bytes that really arrived.
    out.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) err = errno;
    if (out.size() > cap) too_big = true;
    if (n <= 0 || too_big) break;
  }
  if (err) return fail(std::strerror(err));
  if (too_big) return fail("file is larger than " + std::to_string(cap >> 20) + " MiB");
  return out;
}

}  // namespace brimble::files
