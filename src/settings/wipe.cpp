#include "settings/wipe.hpp"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/unicode.hpp"
#include "lib/shell.hpp"
#include "settings/credentials.hpp"
#include "settings/file_io.hpp"
#include "settings/session_log.hpp"

namespace brimble::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLeftIntro =
    "Not everything could be removed, and nothing more is saved until Brimble restarts. Still there: ";

std::optional<fs::path> real_path(const fs::path& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return fs::path(r.get());
}

// The folder's own entry, with links above it resolved but not the last one.
fs::path key_of(const fs::path& folder) {
  fs::path abs = folder.lexically_normal();
  if (abs.has_filename() == false) abs = abs.parent_path();
  auto parent = real_path(abs.parent_path());
  return parent ? *parent / abs.filename() : abs;
}

class Wipe {
 public:
  Wipe(const WipeRequest& r) : diag_(r.diag) {
    for (const fs::path& f : r.keep_logs_in)
      if (auto k = real_path(f)) keep_.insert(*k);
  }

  // One of the app's folders, by its own entry (`key`).
  void empty_top(const fs::path& key) {
    struct stat st;
    if (::lstat(key.c_str(), &st) != 0) return;  // not there: nothing to say
    if (S_ISLNK(st.st_mode)) {
      // Only the link goes: what it points to is no folder of ours.
      if (::unlink(key.c_str()) != 0) could_not_remove(key, errno);
      return;
    }
    empty(key, keep_.contains(key));
  }

  const std::vector<std::string>& left() const { return left_; }

 private:
  // `dir` is a real folder, named by its canonical path. In a kept log folder the logs stay.
  void empty(const fs::path& dir, bool logs_stay) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      int err = errno;
      std::fprintf(diag_, "[wipe] read_dir(%s) failed: %s\n", dir.c_str(), os_error(err).c_str());
      left_.push_back(unicode::from_utf8_lossy(dir.native()) + " (" + os_error(err) + ")");
      return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
      fs::path entry = dir / n;
      struct stat st;
      if (::lstat(entry.c_str(), &st) != 0) continue;  // gone meanwhile
      bool real_dir = S_ISDIR(st.st_mode);
      if (logs_stay && !real_dir && log_format_of(n)) continue;
      if (real_dir && keep_.contains(entry)) {
        empty(entry, true);
      } else if (real_dir && leads_to_kept(entry)) {
        empty(entry, false);
      } else {
        // remove_all never follows a link: a link inside goes as a link.
        std::error_code ec;
        if (real_dir)
          fs::remove_all(entry, ec);
        else
          fs::remove(entry, ec);
        if (ec) could_not_remove(entry, ec.value());
      }
    }
  }

  bool leads_to_kept(const fs::path& dir) const {
    std::string prefix = dir.native() + "/";
    for (const fs::path& k : keep_)
      if (k.native().starts_with(prefix)) return true;
    return false;
  }

  void could_not_remove(const fs::path& p, int err) {
    std::fprintf(diag_, "[wipe] could not remove %s: %s\n", p.c_str(), os_error(err).c_str());
    left_.push_back(unicode::from_utf8_lossy(p.native()) + " (" + os_error(err) + ")");
  }

  std::FILE* diag_;
  std::set<fs::path> keep_;
  std::vector<std::string> left_;
};

}  // namespace

Result<void> wipe_all_local_data(Shell& shell, const WipeRequest& request) {
  // A save, a plugin's storage or an import running meanwhile would bring files back.
  request.writes->close();
  std::optional<fs::path> folders[] = {shell.app_data_dir(), shell.app_config_dir(), shell.app_cache_dir(),
                                       shell.app_local_data_dir()};
  Wipe wipe(request);
  std::set<fs::path> seen;
  for (const auto& folder : folders) {
    if (!folder) continue;
    fs::path key = key_of(*folder);
    if (!seen.insert(key).second) continue;
    wipe.empty_top(key);
  }
  std::vector<std::string> left = wipe.left();
  if (auto r = forget_credentials(shell.app_config_dir()); !r) {
    std::fprintf(request.diag, "[wipe] %s\n", r.error().c_str());
    left.push_back(r.error());
  }
  std::fflush(request.diag);
  if (!left.empty()) {
    std::string text(kLeftIntro);
    for (std::size_t i = 0; i < left.size(); ++i) text += (i ? "; " : "") + left[i];
    return fail(text);
  }
  shell.restart();
  return {};
}

}  // namespace brimble::settings
