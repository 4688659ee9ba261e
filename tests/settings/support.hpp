#pragma once
// Small helpers for the local-data tests: fixtures, on-disk checks and forked children.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../lib/temp_dir.hpp"
#include "../support/env_var.hpp"
#include "../support/fixtures.hpp"

namespace brimble::testing {

inline std::string fixture(const std::string& rel) { return read_file(fixtures_dir() / rel); }

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A file's permission bits (0 when there is nothing there).
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline bool on_disk(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Runs `body` in a forked child and gives its exit status (-1 when it did not exit normally).
// With `unprivileged`, a root child first becomes "nobody", so permission bits bite as for a user.
// With `file_size_limit`, writes past that many bytes fail with EFBIG instead of killing it.
inline int in_child(const std::function<int()>& body, bool unprivileged = false,
                    std::optional<rlim_t> file_size_limit = std::nullopt) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(120);
    if (file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit rl{*file_size_limit, *file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(121);
    }
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace brimble::testing
