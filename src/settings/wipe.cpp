#include "settings/wipe.hpp"

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "lib/shell.hpp"
#include "settings/credentials.hpp"
#include "settings/file_io.hpp"

namespace brimble::settings {

namespace fs = std::filesystem;

namespace {

// Removes `entry`: a real folder with everything in it, anything else (a link included) by itself.
// Links inside are removed as links too: nothing outside the tree is touched.
std::error_code remove_entry(const fs::path& entry) {
  std::error_code ec;
  struct stat st;
  if (::lstat(entry.c_str(), &st) != 0) return {errno, std::system_category()};
  if (S_ISDIR(st.st_mode))
    fs::remove_all(entry, ec);
  else
    fs::remove(entry, ec);
  return ec;
}

void empty_folder(const fs::path& folder, std::FILE* diag) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    std::fprintf(diag, "[wipe] read_dir(%s) failed: %s\n", folder.c_str(), os_error(errno).c_str());
    return;
  }
  std::vector<fs::path> entries;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") entries.push_back(folder / std::string(n));
  }
  ::closedir(d);
  for (const fs::path& e : entries)
    if (auto ec = remove_entry(e))
      std::fprintf(diag, "[wipe] could not remove %s: %s\n", e.c_str(), os_error(ec.value()).c_str());
}

}  // namespace

void wipe_all_local_data(Shell& shell, std::FILE* diag) {
  std::optional<fs::path> folders[] = {shell.app_data_dir(), shell.app_config_dir(), shell.app_cache_dir(),
                                       shell.app_local_data_dir()};
  std::set<fs::path> seen;
  for (const auto& folder : folders) {
    if (!folder) continue;
    std::error_code ec;
    fs::path key = fs::canonical(*folder, ec);
    if (ec) key = *folder;
    if (!seen.insert(key).second) continue;
    struct stat st;
    if (::stat(folder->c_str(), &st) != 0) continue;
    empty_folder(*folder, diag);
  }
  if (auto r = forget_credentials(shell.app_config_dir()); !r) std::fprintf(diag, "[wipe] %s\n", r.error().c_str());
  std::fflush(diag);
  shell.restart();
}

}  // namespace brimble::settings
