#include "settings/archive.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/files.hpp"
#include "base/unicode.hpp"
#include "base/zip.hpp"
#include "settings/file_io.hpp"

namespace brimble::settings {

namespace fs = std::filesystem;

namespace {

// Entry names of a folder in the order the system lists them; nothing when it cannot be read.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// Removes a temporary file unless it was handed over.
struct TempFile {
  fs::path path;
  int fd = -1;
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
  bool close() {
    int rc = ::close(std::exchange(fd, -1));
    return rc == 0;
  }
};

}  // namespace

bool accepted_member(std::string_view name) {
  if (name.empty() || name.back() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  if (name == "settings.json") return true;
  if (name.starts_with("profiles/")) return true;
  return name.starts_with("plugins/") && name.ends_with("/storage.json");
}

Result<std::string> export_settings(const fs::path& data_dir, const std::string& dest, std::time_t now) {
  fs::path target(dest);
  TempFile tmp;
  tmp.fd = open_temp_beside(target, 0600, tmp.path);
  if (tmp.fd < 0) {
    tmp.path.clear();
    return fail("Failed to create export file: " + os_error(errno));
  }
  zip::ZipWriter zip(tmp.fd, now);

  auto add = [&](const std::string& member, const fs::path& file) -> Result<void> {
    // An unreadable file fails the export: an empty member would blank it on import.
    auto content = read_file(file);
    if (!content) return fail("Failed to read " + member + ": " + content.error());
    if (auto r = zip.begin(member); !r) return fail("Zip error: " + r.error());
    if (auto r = zip.write(*content); !r) return fail("Zip write error: " + r.error());
    return {};
  };

  if (files::present(data_dir / "settings.json"))
    if (auto r = add("settings.json", data_dir / "settings.json"); !r) return fail(r.error());

  fs::path profiles = data_dir / "profiles";
  if (files::present(profiles))
    for (const std::string& name : listing(profiles)) {
      if (!unicode::is_valid_utf8(name) || !files::is_regular(profiles / name)) continue;
      if (auto r = add("profiles/" + name, profiles / name); !r) return fail(r.error());
    }

  fs::path plugins = data_dir / "plugins";
  if (files::present(plugins))
    for (const std::string& name : listing(plugins)) {
      fs::path store = plugins / name / "storage.json";
      if (!unicode::is_valid_utf8(name) || !files::is_dir(plugins / name) || !files::present(store)) continue;
      if (auto r = add("plugins/" + name + "/storage.json", store); !r) return fail(r.error());
    }

  if (auto r = zip.finish(); !r) return fail("Failed to finalize zip: " + r.error());
  if (::fsync(tmp.fd) != 0 || !tmp.close()) return fail("Failed to finalize zip: " + os_error(errno));
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return fail("Failed to create export file: " + os_error(errno));
  tmp.path.clear();
  return dest;
}

Result<std::string> import_settings(const fs::path& data_dir, const std::string& zip_path) {
  int fd = ::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Failed to open import file: " + os_error(errno));
  auto reader = zip::ZipReader::open_fd(fd);
  if (!reader) return fail("Invalid zip file: " + reader.error());

  struct Staged {
    std::string name;
    fs::path target;
    TempFile tmp;
  };
  std::vector<std::unique_ptr<Staged>> staged;
  std::vector<fs::path> made_dirs;
  // On failure the temporaries go with `staged`; folders made for them go too, if still empty.
  auto undo = [&](std::string text) -> Result<std::string> {
    staged.clear();
    for (auto it = made_dirs.rbegin(); it != made_dirs.rend(); ++it) ::rmdir(it->c_str());
    return fail(std::move(text));
  };

  for (;;) {
    auto member = reader->next();
    if (!member) return undo("Zip entry error: " + member.error());
    if (!*member) break;
    const std::string& name = (*member)->name;
    if ((*member)->is_dir || !accepted_member(name)) continue;

    fs::path target = data_dir / name;
    fs::path dir = data_dir;
    for (const fs::path& part : fs::path(name).parent_path()) {
      dir /= part;
      struct stat st;
      if (::lstat(dir.c_str(), &st) != 0 && ::mkdir(dir.c_str(), 0700) == 0) made_dirs.push_back(dir);
    }
    if (files::is_dir(target)) return undo("Failed to create " + name + ": " + os_error(EISDIR));

    auto s = std::make_unique<Staged>();
    s->name = name;
    s->target = target;
    s->tmp.fd = open_temp_beside(target, 0600, s->tmp.path);
    if (s->tmp.fd < 0) {
      int err = errno;
      s->tmp.path.clear();
      return undo("Failed to create " + name + ": " + os_error(err));
    }
    int out = s->tmp.fd;
    staged.push_back(std::move(s));
    auto copied = reader->read([out](std::string_view chunk) -> Result<void> {
      if (!files::write_all(out, chunk)) return fail(os_error(errno));
      return {};
    });
    if (!copied) {
      if (reader->member_unsupported()) return undo("Zip entry error: " + copied.error());
      return undo("Failed to write " + name + ": " + copied.error());
    }
    if (!staged.back()->tmp.close()) return undo("Failed to write " + name + ": " + os_error(errno));
  }

  // One flush for all the new files, then each takes its place.
  int dfd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::syncfs(dfd);
    ::close(dfd);
  }
  std::size_t count = 0;
  for (auto& s : staged) {
    if (::rename(s->tmp.path.c_str(), s->target.c_str()) != 0) {
      int err = errno;
      return fail("Failed to write " + s->name + ": " + os_error(err));  // the rest go with `staged`
    }
    s->tmp.path.clear();
    ++count;
  }
  return std::to_string(count) + " files imported. Restart Brimble to apply changes.";
}

}  // namespace brimble::settings
