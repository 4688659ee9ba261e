/*
 * Runs the life of a session log: a start creates the file and fills the caller's slot, appends
 * add one line at a time, and a stop empties the slot and closes the file. An HTML log opens with
 * a preamble that stays inside its pre element until the footer closes it. Listing takes what it
 * can from file names and file status. Reading and deleting first check the given path against the
 * folders in LogPlaces, which a successful start extends. The slot has no lock of its own here, so
 * calls that share one must be serialised by the caller.
 */
#include "settings/session_log.hpp"

#include <algorithm>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/unicode.hpp"
#include "lib/shell.hpp"
#include "settings/file_io.hpp"

namespace brimble::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotOneName = "the file name must be one name, not a path";
constexpr std::string_view kBadExtension = "the file name must end in .html, .log or .txt";
constexpr std::string_view kOutsideFolder = "not a log file in the log folder";
constexpr std::string_view kNotUtf8 = "the file is not valid UTF-8";
constexpr std::string_view kDeleted = "the log file was deleted";
constexpr std::string_view kTaken = "something of that name is already in the log folder";

std::string lossy(const fs::path& p) { return unicode::from_utf8_lossy(p.native()); }

// The fields are zero-padded from year to minute, so comparing two of these texts compares their
// times; list_log_files sorts by that. Empty when the time cannot be converted.
std::string minute_text(std::time_t t) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

// The slot is emptied before the footer is written, so no later append can land after it. A failed
// footer is ignored here, unlike in log_stop, because a new start should not fail over the old
// log. The descriptor closes when the local handle goes.
void close_with_footer(LogSlot slot) {
  if (!slot.file) return;
  SessionLogFile old = std::move(*slot.file);
  slot.file.reset();
  if (slot.format == "html") (void)files::write_all(old.fd(), kHtmlFooter);
}

// The canonical folder of a log path, when it is an entry directly in one of the log folders
// with a log extension. `resolve_link` follows the entry itself too (reads), else only its folder.
std::optional<fs::path> entry_in_log_folder(const std::string& text, const LogPlaces& places, bool resolve_link) {
  // A zero byte would end the path early in the system calls, so the name checked would not be the
  // one used.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  fs::path p(text);
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == ".." || !log_format_of(name.native())) return std::nullopt;
  fs::path parent = p.parent_path();
  // A bare name such as "a.log" has no parent part; "." makes realpath resolve it from the working
  // directory.
  if (parent.empty()) parent = ".";
  std::unique_ptr<char, decltype(&std::free)> real_parent(::realpath(parent.c_str(), nullptr), &std::free);
  if (!real_parent) return std::nullopt;
  fs::path folder(real_parent.get());
  bool in_place = false;
  for (const fs::path& f : places.folders()) {
    // Both sides are resolved, so links, ".." and other spellings of one folder compare equal. A
    // listed folder that does not resolve is passed over.
    std::unique_ptr<char, decltype(&std::free)> rf(::realpath(f.c_str(), nullptr), &std::free);
    if (rf && folder == fs::path(rf.get())) in_place = true;
  }
  if (!in_place) return std::nullopt;
  fs::path entry = folder / name;
  struct stat st;
  // With "a.log" linking to "b.log" in the same folder, a read gets "b.log" and a delete gets
  // "a.log" itself. A link that resolves to another folder, or to a name without a log extension,
  // is refused for both.
  if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> target(::realpath(entry.c_str(), nullptr), &std::free);
    if (!target) {
      // A dangling link may still be removed: removing it touches nothing else.
      if (resolve_link) return std::nullopt;
      return entry;
    }
    fs::path t(target.get());
    if (t.parent_path() != folder || !log_format_of(t.filename().native())) return std::nullopt;
    if (resolve_link) return t;
  }
  return entry;
}

}  // namespace

SessionLogFile& SessionLogFile::operator=(SessionLogFile&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number, which the
  // system may hand to another file.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

SessionLogFile::~SessionLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogPlaces::set_settings_folder(std::optional<std::string> folder_text) {
  std::lock_guard lk(mu_);
  settings_folder_ = std::move(folder_text);
}

void LogPlaces::set_last_start(fs::path folder) {
  std::lock_guard lk(mu_);
  last_start_ = std::move(folder);
}

// Gives copies made under the lock, so the caller can resolve them on disk without holding it. The
// list has at most two folders and is empty before either is set; an empty settings text adds
// none.
std::vector<fs::path> LogPlaces::folders() const {
  std::lock_guard lk(mu_);
  std::vector<fs::path> out;
  if (settings_folder_ && !settings_folder_->empty()) out.emplace_back(decode_log_folder(*settings_folder_));
  if (last_start_) out.push_back(*last_start_);
  return out;
}

std::string local_minute_now() { return minute_text(std::time(nullptr)); }

std::string decode_log_folder(std::string_view text) {
  constexpr std::string_view scheme = "file://";
  if (!text.starts_with(scheme)) return std::string(text);
  text.remove_prefix(scheme.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi = -1, lo = -1;
    if (text[i] == '%' && i + 2 < text.size()) {
      hi = unicode::hex_digit_value(text[i + 1]);
      lo = unicode::hex_digit_value(text[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step then passes the "%".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string html_preamble(std::string_view character, std::string_view date) {
  std::string esc;
  // The name goes into the title as text, where these three characters could start markup or an
  // entity. The date is added unescaped, so a clock must give plain text.
  for (char c : character) {
    if (c == '&')
      esc += "&amp;";
    else if (c == '<')
      esc += "&lt;";
    else if (c == '>')
      esc += "&gt;";
    else
      esc += c;
  }
  std::string out =
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n";
  out += "<title>Brimble Session Log \u2014 " + esc + " \u2014 " + std::string(date) + "</title>\n";
  out +=
      "<style>\n"
      "  body { background: #0a0a14; color: #c8c8c8; margin: 0; padding: 16px; }\n"
      "  pre { font-family: 'Consolas', 'Courier New', monospace; font-size: 13px;\n"
      "        line-height: 1.4; white-space: pre-wrap; word-wrap: break-word; }\n"
      "  .bold { font-weight: bold; }\n"
      "  .italic { font-style: italic; }\n"
      "  .underline { text-decoration: underline; }\n"
      "  .ts { color: #555; }\n"
      "  .sent { color: #888; }\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<pre>\n";
  return out;
}

std::optional<std::string> log_format_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // The last dot decides: "a.log.txt" is plain, while ".log" has no extension and gives nothing.
  // Case counts, so "a.HTML" gives nothing too.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (ext == "html") return "html";
  if (ext == "txt") return "plain";
  if (ext == "log") return "ansi";
  return std::nullopt;
}

Result<std::string> log_start(LogSlot slot, const LogStart& args, LogPlaces* places, const LogClock& clock) {
  // Comes before any check, so the earlier log is ended even when this start then fails, and the
  // slot is left empty.
  close_with_footer(slot);

  // The name is joined to the folder: a path here could put a file anywhere in the user's.
  const std::string& name = args.filename;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return fail("Failed to create log file: " + std::string(kNotOneName));
  if (!log_format_of(name)) return fail("Failed to create log file: " + std::string(kBadExtension));

  fs::path folder(decode_log_folder(args.folder));
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("Failed to create log folder '" + lossy(folder) + "': " + os_error(ec.value()));
  }

  fs::path file = folder / name;
  // Created new or not at all: an earlier log, any other file, a link or a FIFO in its place
  // stays as it is (the page then picks another name).
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) return fail("Failed to create log file: " + std::string(kTaken));
    return fail("Failed to create log file: " + os_error(err));
  }
  // Owns the descriptor from here on, so a failed preamble closes it on return.
  SessionLogFile log(file, fd);

  if (args.format == "html") {
    if (!files::write_all(fd, html_preamble(args.character, clock())))
      return fail("Failed to write HTML preamble: " + os_error(errno));
  }

  // The slot and the places change only once the file is ready. The format is the one asked for,
  // not the one the extension suggests, and it decides later whether a footer is written.
  slot.format = args.format;
  slot.file.emplace(std::move(log));
  if (places) places->set_last_start(folder);
  return lossy(file);
}

Result<void> log_append(LogSlot slot, std::string_view text) {
  // With no log open an append succeeds and does nothing, so callers need not ask first.
  if (!slot.file) return {};
  int fd = slot.file->fd();
  // Lines written to a file that is no longer in any folder would be lost without a word.
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_nlink == 0) return fail("Failed to write to log: " + std::string(kDeleted));
  char lf = '\n';
  std::size_t done = 0;  // bytes of text written so far
  bool lf_done = false;
  // Text and newline go out in one call where possible, and a short write resumes where it ended.
  // For "hello", a first result of 3 leaves "lo" and the newline; a second result of 3 covers 2
  // bytes of text, and the one left over shows that the newline is out. An empty text writes just
  // the newline.
  while (!lf_done) {
    iovec iov[2];
    int n_iov = 0;
    // The cast is needed because iovec has no const form; writev only reads the bytes.
    if (done < text.size()) iov[n_iov++] = {const_cast<char*>(text.data() + done), text.size() - done};
    iov[n_iov++] = {&lf, 1};
    ssize_t n = ::writev(fd, iov, n_iov);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (done < text.size()) return fail("Failed to write to log: " + os_error(err));
      return fail("Failed to write newline: " + os_error(err));
    }
    std::size_t wrote = static_cast<std::size_t>(n);
    std::size_t of_text = std::min(wrote, text.size() - done);
    done += of_text;
    if (wrote > of_text) lf_done = true;
  }
  return {};
}

Result<void> log_stop(LogSlot slot) {
  if (!slot.file) return {};
  SessionLogFile old = std::move(*slot.file);
  // Emptied before the footer is tried, so the log counts as stopped even when this returns an
  // error.
  slot.file.reset();
  if (slot.format == "html") {
    if (!files::write_all(old.fd(), kHtmlFooter)) return fail("Failed to write HTML closing: " + os_error(errno));
  }
  return {};
}

Result<std::vector<LogFileInfo>> list_log_files(const std::string& folder) {
  std::vector<LogFileInfo> out;
  fs::path dir(decode_log_folder(folder));
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail("Failed to read log folder: " + os_error(errno));
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    auto format = log_format_of(name);
    if (!format) continue;
    LogFileInfo info;
    info.name = unicode::from_utf8_lossy(name);
    fs::path full = dir / std::string(name);
    info.path = lossy(full);
    struct stat fst;
    // If this fails, as for a dangling link, the entry is still listed, with size 0 and an empty
    // time that sorts last.
    if (::stat(full.c_str(), &fst) == 0) {
      info.size = static_cast<std::uint64_t>(fst.st_size);
      info.modified = minute_text(fst.st_mtim.tv_sec);
    }
    std::string_view stem = name.substr(0, name.rfind('.'));
    // "Ann_2024.html" gives "Ann"; without an underscore the whole stem is taken, as substr
    // accepts npos as a length.
    info.character = unicode::from_utf8_lossy(stem.substr(0, stem.find('_')));
    info.format = *format;
    out.push_back(std::move(info));
  }
  ::closedir(d);
  // Newest first; files changed within the same minute keep their directory order.
  std::stable_sort(out.begin(), out.end(),
                   [](const LogFileInfo& a, const LogFileInfo& b) { return a.modified > b.modified; });
  return out;
}

Result<std::string> read_log_file(const std::string& path, const LogPlaces& places) {
  // The link is followed here, so the file opened is the resolved one that passed the folder
  // check.
  auto entry = entry_in_log_folder(path, places, true);
  if (!entry) return fail("Failed to read log file: " + std::string(kOutsideFolder));
  auto content = read_file(*entry);
  if (!content) return fail("Failed to read log file: " + content.error());
  if (!unicode::is_valid_utf8(*content)) return fail("Failed to read log file: " + std::string(kNotUtf8));
  return std::move(*content);
}

Result<void> delete_log_file(const std::string& path, const LogPlaces& places) {
  auto entry = entry_in_log_folder(path, places, false);
  if (!entry) return fail("Failed to delete log file: " + std::string(kOutsideFolder));
  // unlink never removes a folder, not even an empty one, and removes a link, not its target.
  if (::unlink(entry->c_str()) != 0) return fail("Failed to delete log file: " + os_error(errno));
  return {};
}

asio::awaitable<std::optional<std::string>> pick_log_folder(Shell& shell) {
  auto picked = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<fs::path>)>(
      [&shell](auto handler) {
        using H = decltype(handler);
        // The handler can only be moved, so it is held through a shared pointer, which lets the
        // callbacks around it be copied. It may be called only once, since the call consumes it.
        auto h = std::make_shared<H>(std::move(handler));
        shell.pick_folder("", [h](std::optional<fs::path> choice) {
          // Posting resumes the coroutine on its own executor, not inside the dialog's callback or
          // on whatever thread runs that.
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, choice = std::move(choice)]() mutable { std::move(*h)(std::move(choice)); });
        });
      },
      asio::use_awaitable);
  if (!picked) co_return std::nullopt;
  co_return lossy(*picked);
}

}  // namespace brimble::settings
