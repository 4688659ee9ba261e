// rename() and fsync() for the whole test program: the real calls, unless a test asked for a
// failure or a wait.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "support.hpp"

std::atomic<const char*> brimble::testing::fail_rename_onto{nullptr};

extern "C" int rename(const char* from, const char* to) noexcept {
  const char* tail = brimble::testing::fail_rename_onto.load();
  if (tail && to) {
    std::size_t n = std::strlen(to), t = std::strlen(tail);
    if (n >= t && std::strcmp(to + n - t, tail) == 0) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

std::atomic<bool> brimble::testing::hold_fsync{false};
std::atomic<int> brimble::testing::fsyncs_held{0};

extern "C" int fsync(int fd) {
  if (brimble::testing::hold_fsync.load()) {
    ++brimble::testing::fsyncs_held;
    while (brimble::testing::hold_fsync.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
