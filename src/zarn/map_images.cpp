/*
 * Finds the image of an area and returns it as a data URL. The id gives a file name, the name
 * gives an ordered list of paths, and the first path that exists is read whole and encoded. No
 * existing path is an empty success, while a failed open or read is an error.
 */
#include "zarn/map_images.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "settings/file_io.hpp"

namespace brimble::zarn {

namespace fs = std::filesystem;

namespace {

constexpr std::pair<std::int64_t, std::string_view> kImages[] = {
#include "zarn/map_images.inc"
};

}  // namespace

std::string map_id_to_filename(std::int64_t map_id) {
  for (auto& [id, name] : kImages)
    if (id == map_id) return std::string(name);
  return {};
}

std::vector<fs::path> map_image_candidates(const std::string& file_name, const std::optional<std::string>& zarn_db_path,
                                           const ResourceRoots& roots) {
  std::vector<fs::path> out;
  if (zarn_db_path) {
    // Trailing slashes go first, because parent_path of "/data/maps/" is "/data/maps" but that of
    // "/data/maps" is "/data".
    std::string p = *zarn_db_path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // An empty path or the root has no folder to look in; a bare name looks in the working folder.
    if (!p.empty() && p != "/") out.push_back(fs::path(p).parent_path() / file_name);
  }
  for (auto& c : resource_candidates(roots, fs::path("zarn-data") / file_name)) out.push_back(std::move(c));
  return out;
}

Result<std::optional<std::string>> read_map_image(const std::vector<fs::path>& candidates) {
  for (auto& c : candidates) {
    if (!files::present(c)) continue;
    // The first existing candidate is the answer, even when it cannot be read.
    int fd = ::open(c.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("Failed to open map image: " + settings::os_error(errno));
    std::string bytes;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A signal can interrupt a read before any data arrives; the read is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved before the close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail("Failed to read map image: " + settings::os_error(err));
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>("data:image/png;base64," + base64::encode(bytes));
  }
  return std::optional<std::string>();
}

}  // namespace brimble::zarn
