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
#include "settings/profile.hpp"
#include "settings/settings_file.hpp"
#include "zarn/map_db.hpp"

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

std::optional<std::string> accepted_member(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return std::nullopt;
  std::string path;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!path.empty()) path += '/';
      path += part;
    }
    start = end + 1;
  }
  if (path == "settings.json" || path.starts_with("profiles/")) return path;
  if (path.starts_with("plugins/") && path.ends_with("/storage.json")) return path;
  return std::nullopt;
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
    // An unreadable file fails the export: an empty member would blank it on import. One
    // removed since the listing (a save runs beside the export) is no longer there to keep.
    auto content = read_file(file);
    if (!content && !files::present(file)) return {};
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
      // A save's temporary file is not a profile yet.
      if (!unicode::is_valid_utf8(name) || is_temp_name(name) || !files::is_regular(profiles / name)) continue;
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
  if (::fsync(tmp.fd) != 0) return fail("Failed to finalize zip: " + os_error(errno));
  // Renamed while still locked, so no clean-up takes it first.
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return fail("Failed to create export file: " + os_error(errno));
  tmp.path.clear();
  tmp.close();
  return dest;
}

namespace {

// Whether the program reads this file as a profile at start: a "*.json" directly in "profiles".
bool read_as_profile(std::string_view path) {
  constexpr std::string_view dir = "profiles/";
  return path.starts_with(dir) && path.find('/', dir.size()) == std::string_view::npos &&
         is_profile_file_name(path.substr(dir.size()));
}

// What the next start makes of a staged member that will replace `path` (relative to the
// data folder): nothing to say, or why it would not load. A profile kept under another id's
// name is not refused: the start skips it, and so does the import (`other_id` tells which).
std::optional<std::string> unreadable(const fs::path& data_dir, const std::string& path, const fs::path& staged,
                                      std::optional<std::string>& other_id) {
  if (path == "settings.json") {
    auto r = read_settings_record(staged);
    if (!r) return r.error();
    // The next start opens this map file before the page loads.
    if (r->zarn_db_path)
      if (auto ok = check_map_file(*r->zarn_db_path); !ok) return "zarn_db_path: " + ok.error();
  } else if (read_as_profile(path)) {
    auto r = read_profile_file(staged);
    if (!r) return r.error();
    if (data_dir / path != profile_path(data_dir, r->id)) other_id = r->id.str();
  }
  return std::nullopt;
}

}  // namespace

Result<StagedImport> stage_import(const fs::path& data_dir, const std::string& zip_path) {
  // Without blocking: a FIFO would hold the import until something writes to it.
  int fd = ::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("Failed to open import file: " + os_error(errno));
  struct stat zst;
  if (::fstat(fd, &zst) != 0 || !S_ISREG(zst.st_mode)) {
    ::close(fd);
    return fail("Failed to open import file: not a regular file");
  }
  auto reader = zip::ZipReader::open_fd(fd);
  if (!reader) return fail("Invalid zip file: " + reader.error());

  StagedImport out;
  // On failure the staging folder goes with `out`; folders made for the targets go too, if still empty.
  auto undo = [&](std::string text) -> Result<StagedImport> {
    out.staging.remove();
    for (auto it = out.made_dirs.rbegin(); it != out.made_dirs.rend(); ++it) ::rmdir(it->c_str());
    return fail(std::move(text));
  };

  std::size_t entries = 0;
  std::uint64_t unpacked = 0;
  for (;;) {
    auto member = reader->next();
    if (!member) return undo("Zip entry error: " + member.error());
    if (!*member) break;
    if (++entries > zip::kMaxEntries)
      return undo("Zip entry error: the archive holds more than " + std::to_string(zip::kMaxEntries) + " members");
    const std::string& name = (*member)->name;
    auto path = (*member)->is_dir ? std::nullopt : accepted_member(name);
    if (!path) continue;
    // A link or a device would be written as an empty file.
    if (!(*member)->is_regular) return undo("Failed to import " + name + ": not a regular file");

    fs::path target = data_dir / *path;
    if (out.staging.path().empty()) {
      if (auto r = make_private_dirs(data_dir); !r) return undo("Failed to create " + name + ": " + r.error());
      auto made = LockedDir::create(data_dir, kImportStagingMark);
      if (!made) return undo("Failed to create " + name + ": " + made.error());
      out.staging = std::move(*made);
    }
    fs::path dir = data_dir;
    for (const fs::path& part : fs::path(*path).parent_path()) {
      dir /= part;
      struct stat st;
      if (::lstat(dir.c_str(), &st) != 0 && ::mkdir(dir.c_str(), 0700) == 0) out.made_dirs.push_back(dir);
    }
    if (files::is_dir(target)) return undo("Failed to create " + name + ": " + os_error(EISDIR));

    fs::path staged = out.staging.path() / std::to_string(out.members.size());
    int sfd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (sfd < 0) return undo("Failed to create " + name + ": " + os_error(errno));
    out.members.push_back({name, target, staged});
    if (::fchmod(sfd, 0600) != 0) {  // whatever the umask
      int err = errno;
      ::close(sfd);
      return undo("Failed to create " + name + ": " + os_error(err));
    }
    bool too_big = false;
    auto copied = reader->read([&](std::string_view chunk) -> Result<void> {
      unpacked += chunk.size();
      if (unpacked > zip::kMaxUnpackedBytes) {
        too_big = true;
        return fail("the unpacked content is larger than " + std::to_string(zip::kMaxUnpackedBytes >> 20) + " MiB");
      }
      if (!files::write_all(sfd, chunk)) return fail(os_error(errno));
      return {};
    });
    int close_err = ::close(sfd) != 0 ? errno : 0;
    if (!copied) {
      if (too_big || reader->member_unsupported()) return undo("Zip entry error: " + copied.error());
      return undo("Failed to write " + name + ": " + copied.error());
    }
    if (close_err) return undo("Failed to write " + name + ": " + os_error(close_err));
    std::optional<std::string> other_id;
    if (auto why = unreadable(data_dir, *path, staged, other_id)) return undo("Failed to import " + name + ": " + *why);
    if (other_id) {
      ::unlink(staged.c_str());
      out.members.pop_back();
      out.skipped.push_back(name + " (the file holds profile " + *other_id + ")");
    }
  }
  // One flush for all the new files, here rather than under the caller's lock.
  if (!out.staging.path().empty()) {
    int dfd = ::open(out.staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::syncfs(dfd);
      ::close(dfd);
    }
  }
  return out;
}

Result<std::string> StagedImport::commit() {
  auto ticket = local_writes().enter();
  if (!ticket && !members.empty()) {
    staging.remove();
    return fail("Failed to write " + members.front().name + ": " + std::string(kWritesStopped));
  }
  std::size_t count = 0;
  for (const Member& m : members) {
    if (::rename(m.staged.c_str(), m.target.c_str()) != 0) {
      int err = errno;
      staging.remove();
      return fail("Failed to write " + m.name + ": " + os_error(err));
    }
    ++count;
  }
  staging.remove();
  std::string text = std::to_string(count) + " files imported. Restart Brimble to apply changes.";
  if (!skipped.empty()) {
    text += " Not imported:";
    for (std::size_t i = 0; i < skipped.size(); ++i) text += (i ? ", " : " ") + skipped[i];
    text += ".";
  }
  return text;
}

Result<std::string> import_settings(const fs::path& data_dir, const std::string& zip_path) {
  auto staged = stage_import(data_dir, zip_path);
  if (!staged) return fail(staged.error());
  return staged->commit();
}

}  // namespace brimble::settings
