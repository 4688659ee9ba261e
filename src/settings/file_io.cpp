#include "settings/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/uuid.hpp"

namespace brimble::settings {

namespace fs = std::filesystem;

std::string os_error(int err) { return std::strerror(err); }

LocalWriteGate::Ticket::~Ticket() {
  if (!gate_) return;
  std::lock_guard lk(gate_->mu_);
  if (--gate_->active_ == 0) gate_->idle_.notify_all();
}

LocalWriteGate::Ticket LocalWriteGate::enter() {
  std::lock_guard lk(mu_);
  if (closed_) return Ticket();
  ++active_;
  return Ticket(this);
}

void LocalWriteGate::close() {
  std::unique_lock lk(mu_);
  closed_ = true;
  idle_.wait(lk, [this] { return active_ == 0; });
}

LocalWriteGate& local_writes() {
  static LocalWriteGate gate;
  return gate;
}

Result<std::string> read_file(const fs::path& path) { return files::read_regular(path); }

namespace {

// A hidden name whose extension is never "json", so listings pass over a leftover:
// "." + the target's name + ".tmp-" + 8 lower-case hex digits.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempDigits = 8;

}  // namespace

bool is_temp_name(std::string_view name) {
  if (name.size() < 1 + 1 + kTempMark.size() + kTempDigits || name.front() != '.') return false;
  std::string_view digits = name.substr(name.size() - kTempDigits);
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return name.substr(name.size() - kTempDigits - kTempMark.size(), kTempMark.size()) == kTempMark;
}

namespace {

// Whether `fd` is still the entry that `path` names (a clean-up may have removed it).
bool still_named(int fd, const fs::path& path) {
  struct stat at, held;
  return ::lstat(path.c_str(), &at) == 0 && ::fstat(fd, &held) == 0 && at.st_dev == held.st_dev &&
         at.st_ino == held.st_ino;
}

// Takes `fd` for removal when nobody holds it and it is still what `path` names.
bool take_unheld(int fd, const fs::path& path) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path); }

}  // namespace

void remove_stale_temps(const fs::path& dir) {
  // A writer that closes its temporaries before renaming them holds their folder meanwhile.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  if (::flock(dfd, LOCK_EX | LOCK_NB) != 0) {
    ::close(dfd);
    return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_temp_name(it->path().filename().string())) continue;
    // Regular files only, never through a link.
    int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // A writer holds its temporary file locked: one in use by another running copy stays.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && take_unheld(fd, it->path())) ::unlink(it->path().c_str());
    ::close(fd);
  }
  ::close(dfd);
}

FolderHold::FolderHold(const fs::path& dir) {
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ >= 0) (void)::flock(fd_, LOCK_SH);
}

FolderHold::~FolderHold() {
  if (fd_ >= 0) ::close(fd_);
}

Result<LockedDir> LockedDir::create(const fs::path& parent, std::string_view prefix) {
  if (!local_writes().enter()) return fail(std::string(kWritesStopped));
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path p = parent / (std::string(prefix) + Uuid::random_v4().str());
    if (::mkdir(p.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return fail(os_error(errno));
    }
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // taken by a clean-up already
    // Locked, then still there: a clean-up that came between removed it, and another is made.
    if (::flock(fd, LOCK_EX) != 0 || !still_named(fd, p)) {
      ::close(fd);
      continue;
    }
    LockedDir d;
    d.path_ = p;
    d.fd_ = fd;
    if (::fchmod(fd, 0700) != 0) return fail(os_error(errno));  // whatever the umask
    return d;
  }
  return fail(os_error(EEXIST));
}

LockedDir& LockedDir::operator=(LockedDir&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::exchange(o.path_, {});
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void LockedDir::remove() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void remove_stale_dirs(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // Only our own, and none that a running copy holds.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && take_unheld(fd, it->path())) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
    ::close(fd);
  }
}

Result<void> keep_aside(const fs::path& file) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path aside = file;
  aside += std::string(".unreadable-") + stamp;
  struct stat st;
  for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n) {
    aside = file;
    aside += std::string(".unreadable-") + stamp + "-" + std::to_string(n);
  }
  if (::rename(file.c_str(), aside.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Result<void> make_private_dirs(const fs::path& dir) {
  auto ticket = local_writes().enter();
  if (!ticket) return fail(std::string(kWritesStopped));
  fs::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    struct stat st;
    if (::stat(so_far.c_str(), &st) == 0) continue;
    if (::mkdir(so_far.c_str(), 0700) == 0) {
      if (::chmod(so_far.c_str(), 0700) != 0) return fail(os_error(errno));  // whatever the umask
    } else if (errno != EEXIST) {
      return fail(os_error(errno));
    }
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
  return {};
}

std::string temp_name_for(const fs::path& target) {
  return "." + target.filename().string() + std::string(kTempMark) + Uuid::random_v4().str().substr(0, kTempDigits);
}

int open_temp_beside(const fs::path& target, mode_t mode, fs::path& tmp) {
  // The caller renames it into place later: its own ticket covers that.
  if (!local_writes().enter()) {
    errno = ECANCELED;
    return -1;
  }
  fs::path dir = target.parent_path();
  int err = EEXIST;
  // Name clashes are rare, so few tries; a clean-up that took a fresh temporary before it was
  // locked can win again on a loaded machine, so those tries have a bound of their own.
  int clashes = 0, taken = 0;
  while (clashes < 16 && taken < 1000) {
    tmp = dir / temp_name_for(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      err = errno;
      if (err != EEXIST) break;
      ++clashes;
      continue;
    }
    // Locked, then still there: a clean-up may take it in between, and then another is made.
    if (::flock(fd, LOCK_EX) != 0 || !still_named(fd, tmp)) {
      ::close(fd);
      ++taken;
      continue;
    }
    // The mode exactly, whatever the umask.
    if (::fchmod(fd, mode) != 0) {
      err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      break;
    }
    return fd;  // the lock goes when it is closed
  }
  errno = err;
  return -1;
}

Result<void> replace_file(const fs::path& target, std::string_view content, mode_t mode) {
  auto ticket = local_writes().enter();
  if (!ticket) return fail(std::string(kWritesStopped));
  fs::path dir = target.parent_path();
  fs::path tmp;
  int fd = open_temp_beside(target, mode, tmp);
  if (fd < 0) return fail(os_error(errno));

  int err = 0;
  if (!files::write_all(fd, content)) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  // Renamed while still open and locked, so no clean-up takes it first; flushed already,
  // so the close has nothing left to report.
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  ::close(fd);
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
