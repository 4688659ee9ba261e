/*
 * Answers with the program's version, the update offer and the changelog. The first two are plain
 * copies; get_changelog picks a file by stat, has read_whole load it and checks the text before
 * returning it.
 */
#include "lib/app_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/unicode.hpp"

namespace brimble {

std::string get_app_version() { return std::string(kAppVersion); }

std::optional<std::string> get_update_info(const std::optional<std::string>& update_info) { return update_info; }

namespace {

// open/read rather than streams, so a folder of that name fails with the system's text.
Result<std::string> read_whole(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::system_category().message(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved first, because close may set errno itself.
      int e = errno;
      ::close(fd);
      return fail(std::system_category().message(e));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> get_changelog(const std::vector<std::filesystem::path>& candidates) {
  for (auto& c : candidates) {
    struct stat st;
    if (c.empty() || ::stat(c.c_str(), &st) != 0) continue;  // any error counts as missing
    auto text = read_whole(c);
    if (!text) return text;
    // Checked on the whole text, since a character of several bytes may be split between two
    // reads.
    if (!unicode::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    return text;
  }
  return fail("CHANGELOG.md not found");
}

}  // namespace brimble
