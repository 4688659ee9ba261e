#include "base/files.hpp"

#include <sys/stat.h>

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

}  // namespace brimble::files
