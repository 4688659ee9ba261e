#pragma once
// Session log files: the one open log (written straight to its descriptor, no buffer of our
// own), the folder listing, and reading or deleting a log in the log folder.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async_mutex.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace brimble {
class Shell;
}

namespace brimble::settings {

// An open log: its path and descriptor, closed when the handle goes.
class SessionLogFile {
 public:
  SessionLogFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  SessionLogFile(SessionLogFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
  SessionLogFile& operator=(SessionLogFile&& o) noexcept;
  SessionLogFile(const SessionLogFile&) = delete;
  SessionLogFile& operator=(const SessionLogFile&) = delete;
  ~SessionLogFile();
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  std::filesystem::path path_;
  int fd_;
};

// The open log and the form given to its start; the caller holds the log's lock.
struct LogSlot {
  std::optional<SessionLogFile>& file;
  std::string& format;
};

// The one open log, beside the shared state with a lock of its own: a start or a stop
// waits for the blocking pool, which the state lock is never held for, and appends keep
// their order with starts and stops on this lock.
struct LogStore {
  AsyncMutex mutex;
  std::optional<SessionLogFile> file;
  std::string format = "html";
  LogSlot slot() { return {file, format}; }
};

// The folders that reading and deleting may touch: the settings' log folder and the folder of
// the last successful start. Guarded by its own small mutex, so it is read without the state lock.
class LogPlaces {
 public:
  void set_settings_folder(std::optional<std::string> folder_text);
  void set_last_start(std::filesystem::path folder);
  std::vector<std::filesystem::path> folders() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> settings_folder_;
  std::optional<std::filesystem::path> last_start_;
};

struct LogFileInfo {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::string modified;
  std::string character;
  std::string format;
};

// The local date and time as "%Y-%m-%d %H:%M".
using LogClock = std::function<std::string()>;
std::string local_minute_now();

// "file://" folder texts are percent-decoded into bytes; any other text is the path unchanged.
std::string decode_log_folder(std::string_view text);
std::string html_preamble(std::string_view character, std::string_view date);
inline constexpr std::string_view kHtmlFooter = "</pre>\n</body>\n</html>\n";
// "html", "plain" or "ansi" for a name ending in ".html", ".txt" or ".log"; nothing otherwise.
std::optional<std::string> log_format_of(std::string_view name);

struct LogStart {
  std::string filename, format, folder, character;
};
// Answers the new log's path; on success `places` learns its folder.
Result<std::string> log_start(LogSlot slot, const LogStart& args, LogPlaces* places = nullptr,
                              const LogClock& clock = local_minute_now);
Result<void> log_append(LogSlot slot, std::string_view text);
Result<void> log_stop(LogSlot slot);

Result<std::vector<LogFileInfo>> list_log_files(const std::string& folder);
Result<std::string> read_log_file(const std::string& path, const LogPlaces& places);
Result<void> delete_log_file(const std::string& path, const LogPlaces& places);

// Shows the folder dialog and resumes the caller when it closes, without holding a worker.
asio::awaitable<std::optional<std::string>> pick_log_folder(Shell& shell);

}  // namespace brimble::settings

namespace brimble::json {

template <>
struct RecordDef<settings::LogFileInfo> {
  using T = settings::LogFileInfo;
  static constexpr std::string_view name = "LogFileInfo";
  static constexpr auto fields = std::make_tuple(req("name", &T::name), req("path", &T::path), req("size", &T::size),
                                                 req("modified", &T::modified), req("character", &T::character),
                                                 req("format", &T::format));
};

}  // namespace brimble::json
