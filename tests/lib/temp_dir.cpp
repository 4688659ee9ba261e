/*
 * Stamps a path with a given time, setting access and modification time alike through utimensat.
 */
#include "temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace brimble::testing {

void set_mtime(const std::filesystem::path& p, long long sec, long nsec) {
  struct timespec ts[2];
  ts[0].tv_sec = sec;
  ts[0].tv_nsec = nsec;
  ts[1] = ts[0];
  ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

}  // namespace brimble::testing
