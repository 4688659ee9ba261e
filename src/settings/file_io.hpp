#pragma once
// Whole-file reads and replacing writes for the data folder's files.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

#include "base/result.hpp"

namespace brimble::settings {

// Every write into the program's own folders holds a ticket from here while it runs, so the
// wipe of local data can stop them all: it waits for those under way, and from then on no
// file there is made or replaced (until the program starts again).
class LocalWriteGate {
 public:
  class Ticket {
   public:
    Ticket() = default;
    explicit Ticket(LocalWriteGate* g) : gate_(g) {}
    Ticket(Ticket&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    LocalWriteGate* gate_ = nullptr;
  };

  // An empty ticket once the gate is closed.
  Ticket enter();
  // Refuses new tickets, then waits until the last one out has gone.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;
  bool closed_ = false;
};

// The process's one gate, which the writers below and the wipe use.
LocalWriteGate& local_writes();
// The cause a refused write gives.
inline constexpr std::string_view kWritesStopped = "local data is being wiped; nothing is saved until Brimble restarts";

// The whole file if it is a regular one within the local-file cap (files::read_regular).
Result<std::string> read_file(const std::filesystem::path& path);

// Creates a new hidden temporary file beside `target` (exclusively, with exactly `mode`,
// whatever the umask) and gives its descriptor and path; -1 with errno set on failure.
int open_temp_beside(const std::filesystem::path& target, mode_t mode, std::filesystem::path& tmp);

// Writes `content` to a new temporary file beside `target` (with exactly `mode`, whatever
// the umask), flushes it to disk and renames it over `target`, so a failed or cut-off
// write never leaves a damaged file. The error is the system's description of the cause.
Result<void> replace_file(const std::filesystem::path& target, std::string_view content, mode_t mode);

// Renames a file that no longer reads to "<name>.unreadable-<local date and time>" (with
// "-2", "-3", … when that name is taken), so the next write does not replace its content.
Result<void> keep_aside(const std::filesystem::path& file);

// Whether a file name is one of replace_file's temporary names.
bool is_temp_name(std::string_view name);

// Removes the temporary files that replace_file left in `dir` when the program was killed
// mid-write (they may hold older secrets); touches nothing else, and no temporary file that
// a running save still holds, nor any in a folder held by a FolderHold.
void remove_stale_temps(const std::filesystem::path& dir);

// Keeps remove_stale_temps out of a folder while it lasts: for a writer that closes its
// temporary files there before renaming them into place.
class FolderHold {
 public:
  explicit FolderHold(const std::filesystem::path& dir);
  ~FolderHold();
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

 private:
  int fd_ = -1;
};

// A new private folder "<prefix><random UUID>" for one task, locked from before anyone can
// take it until it goes, and then removed with everything in it.
class LockedDir {
 public:
  static Result<LockedDir> create(const std::filesystem::path& parent, std::string_view prefix);
  LockedDir() = default;
  LockedDir(LockedDir&& o) noexcept : path_(std::exchange(o.path_, {})), fd_(std::exchange(o.fd_, -1)) {}
  LockedDir& operator=(LockedDir&& o) noexcept;
  ~LockedDir() { remove(); }
  const std::filesystem::path& path() const { return path_; }
  void remove();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Removes the folders "<prefix>…" in `parent` that are this user's and that no LockedDir
// holds: what a killed task left.
void remove_stale_dirs(const std::filesystem::path& parent, std::string_view prefix);

// Creates the folder and its missing parents with mode 0700 (existing ones are left as they are).
Result<void> make_private_dirs(const std::filesystem::path& dir);

// The system's description of an errno value.
std::string os_error(int err);

}  // namespace brimble::settings
