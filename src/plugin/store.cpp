#include "plugin/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

#include "base/files.hpp"
#include "base/unicode.hpp"
#include "base/zip.hpp"
#include "plugin/storage.hpp"
#include "settings/file_io.hpp"

namespace brimble {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestFile = "manifest.json";

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

// The top-level entries of a folder, in the order the system lists them.
Result<std::vector<fs::path>> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry the listing cannot read ends it
    out.push_back(it->path());
  }
  return out;
}

// The manifest of an existing folder when it reads and parses.
std::optional<PluginManifest> manifest_in(const fs::path& dir) {
  auto text = files::read_regular(dir / kManifestFile);
  if (!text) return std::nullopt;
  auto m = parse_manifest(*text);
  if (!m) return std::nullopt;
  return std::move(*m);
}

// A new file staged beside its final place; removed unless it was renamed there.
struct Staged {
  fs::path tmp, target;
  std::string name;
  ~Staged() {
    if (!tmp.empty()) ::unlink(tmp.c_str());
  }
};

// A file of a folder picked for install is never read through a link: a link could lead
// anywhere (a key under ~/.ssh), and the copy would then be served to the page. The archive
// road never makes links either.
constexpr std::string_view kLinkRefused = "a symbolic link is never installed";

// A regular file directly in the open folder, opened without following a link.
struct SourceFile {
  int fd = -1;
  struct stat st {};
  ~SourceFile() {
    if (fd >= 0) ::close(fd);
  }
  Result<void> open(int dir_fd, const std::string& name) {
    fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno == ELOOP ? std::string(kLinkRefused) : settings::os_error(errno));
    if (::fstat(fd, &st) != 0) return fail(settings::os_error(errno));
    return {};
  }
};

Result<void> stage_copy(SourceFile& from, Staged& s) {
  auto content = files::read_regular_fd(from.fd);
  if (!content) return fail(content.error());
  int fd = settings::open_temp_beside(s.target, from.st.st_mode & 0777, s.tmp);
  if (fd < 0) {
    s.tmp.clear();
    return fail(settings::os_error(errno));
  }
  int err = files::write_all(fd, *content) ? 0 : errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return fail(settings::os_error(err));
  return {};
}

// A manifest with one open, one read and one close: a short read of a regular file is its
// end. Anything that fills the buffer or fails takes the general reader, which also
// refuses what is not a regular file.
Result<std::string> read_manifest_at(int dir_fd, const std::string& rel, bool& short_read) {
  char buf[16384];
  short_read = false;
  int fd = ::openat(dir_fd, rel.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(settings::os_error(errno));
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) {
    short_read = true;
    return std::string(buf, static_cast<std::size_t>(n));
  }
  return files::read_regular_at(dir_fd, rel);
}

bool inside(const fs::path& file, const fs::path& folder) {
  auto [f, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return f == folder.end();
}

}  // namespace

fs::path plugins_dir(const fs::path& data_dir) { return data_dir / "plugins"; }

Result<std::vector<PluginManifest>> scan_plugins(const fs::path& data_dir) {
  std::vector<PluginManifest> out;
  fs::path root = plugins_dir(data_dir);
  // Every look-up relative to the open folder, and the entry's own type where the listing
  // gives it: the list is asked for often and each system call counts.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return out;
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return fail("Failed to read plugins directory: " + settings::os_error(err));
  }
  std::string rel;
  out.reserve(256);
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type != DT_DIR) {
      struct stat st;
      if ((e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) || ::fstatat(fd, e->d_name, &st, 0) != 0 ||
          !S_ISDIR(st.st_mode))
        continue;
    }
    rel.assign(name).append("/").append(kManifestFile);
    // No manifest, an unreadable or an invalid one: the folder is left out. The notes for
    // the last two have no logger to go to.
    bool short_read;
    auto text = read_manifest_at(fd, rel, short_read);
    if (!text) continue;
    auto m = parse_manifest(*text);
    if (!m && short_read) {  // cut short after all? read it again in full
      text = files::read_regular_at(fd, rel);
      if (!text) continue;
      m = parse_manifest(*text);
    }
    if (!m || !valid_plugin_id(m->id)) continue;
    out.push_back(std::move(*m));
  }
  ::closedir(dir);
  sort_plugins(out);
  return out;
}

Result<std::map<std::string, std::string>> installed_versions(const fs::path& data_dir) {
  auto list = scan_plugins(data_dir);
  if (!list) return fail(list.error());
  std::map<std::string, std::string> out;
  for (auto& m : *list) out[m.id] = m.version;
  return out;
}

Result<std::string> read_plugin_file(const fs::path& data_dir, std::string_view plugin_id, std::string_view file_name) {
  if (!valid_plugin_id(plugin_id)) return fail(std::string(kInvalidPluginId));
  if (file_name.find("..") != std::string_view::npos || file_name.find('\0') != std::string_view::npos)
    return fail("Invalid file name");
  fs::path folder = plugins_dir(data_dir) / std::string(plugin_id);
  fs::path file = folder / std::string(file_name);  // an absolute name replaces the folder
  std::error_code ec;
  fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return fail("Plugin directory not found: " + ec.message());
  fs::path real_file = fs::canonical(file, ec);
  if (ec) return fail("File not found: " + ec.message());
  if (!inside(real_file, real_folder)) return fail("Path traversal detected");
  auto text = files::read_regular(real_file);
  if (!text) return fail("Failed to read file: " + text.error());
  if (!unicode::is_valid_utf8(*text)) return fail("Failed to read file: stream did not contain valid UTF-8");
  return std::move(*text);
}

Result<PluginManifest> install_plugin_from_dir(const fs::path& data_dir, const std::string& source_dir) {
  fs::path source(source_dir);
  if (source_dir.find('\0') != std::string::npos || !files::is_dir(source)) return fail("Source is not a directory");
  // The picked folder itself may be a link; what is in it is looked at through this one handle.
  int source_fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) return fail("Failed to read source directory: " + settings::os_error(errno));
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } close_source{source_fd};
  struct stat mst;
  if (::fstatat(source_fd, std::string(kManifestFile).c_str(), &mst, AT_SYMLINK_NOFOLLOW) != 0)
    return fail("No manifest.json found in selected folder");
  SourceFile manifest_file;
  auto opened = manifest_file.open(source_fd, std::string(kManifestFile));
  auto text = opened ? files::read_regular_fd(manifest_file.fd) : Result<std::string>(fail(opened.error()));
  if (!text) return fail("Failed to read manifest.json: " + text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail("Invalid manifest.json: " + manifest.error());
  if (manifest->builtin) return fail("Cannot install a plugin marked as builtin");
  if (!valid_plugin_id(manifest->id)) return fail(std::string(kInvalidPluginId));

  fs::path root = plugins_dir(data_dir);
  fs::path dest = root / manifest->id;
  // A built-in plugin's folder is kept up by the copy at start only.
  if (files::is_dir(dest))
    if (auto existing = manifest_in(dest); existing && existing->builtin)
      return fail("Cannot install over a builtin plugin");

  auto ticket = settings::local_writes().enter();
  if (!ticket) return fail("Failed to create plugin directory: " + std::string(settings::kWritesStopped));
  const bool had_root = files::present(root), had_dest = files::present(dest);
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail("Failed to create plugin directory: " + ec.message());
  // The staged files are closed before their renames: the hold keeps a start-up clean-up out.
  settings::FolderHold hold(dest);
  // On failure the staged files go with `staged`, and folders made here go after them.
  std::vector<std::unique_ptr<Staged>> staged;
  auto undo = [&](std::string text) -> Result<PluginManifest> {
    staged.clear();
    if (!had_dest) ::rmdir(dest.c_str());
    if (!had_root) ::rmdir(root.c_str());
    return fail(std::move(text));
  };

  auto entries = entries_of(source);
  if (!entries) return undo("Failed to read source directory: " + entries.error());
  const bool keep_storage = files::present(dest / kStorageFile);
  for (const fs::path& from : *entries) {
    std::string name = from.filename().string();
    struct stat st;
    // Links are left out as sub-folders are; one made since is refused by the open below.
    if (::fstatat(source_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    fs::path to = dest / name;
    if (name == kStorageFile && keep_storage) continue;
    SourceFile file;
    if (auto r = file.open(source_fd, name); !r)
      return undo("Failed to copy " + in_quotes(name) + ": " + r.error());
    if (!S_ISREG(file.st.st_mode)) continue;
    struct stat dt;
    if (::stat(to.c_str(), &dt) == 0 && dt.st_dev == file.st.st_dev && dt.st_ino == file.st.st_ino) continue;  // itself
    // Found now, so that no rename below can fail on it after others took their place.
    if (::lstat(to.c_str(), &dt) == 0 && S_ISDIR(dt.st_mode))
      return undo("Failed to copy " + in_quotes(name) + ": " + settings::os_error(EISDIR));
    auto s = std::make_unique<Staged>();
    s->target = to;
    s->name = name;
    auto copied = stage_copy(file, *s);
    staged.push_back(std::move(s));
    if (!copied) return undo("Failed to copy " + in_quotes(name) + ": " + copied.error());
  }
  for (auto& s : staged) {
    if (::rename(s->tmp.c_str(), s->target.c_str()) != 0)
      return undo("Failed to copy " + in_quotes(s->name) + ": " + settings::os_error(errno));
    s->tmp.clear();
  }
  return std::move(*manifest);
}

Result<void> uninstall_plugin(const fs::path& data_dir, std::string_view plugin_id) {
  if (!valid_plugin_id(plugin_id)) return fail(std::string(kInvalidPluginId));
  fs::path dir = plugins_dir(data_dir) / std::string(plugin_id);
  if (!files::present(dir)) return {};
  if (auto m = manifest_in(dir); m && m->builtin) return fail("Cannot uninstall a builtin plugin");
  std::error_code ec;
  fs::remove_all(dir, ec);  // a folder that is a link loses only the link
  if (ec) return fail("Failed to remove plugin directory: " + ec.message());
  return {};
}

Result<std::string> zip_plugin_folder(const fs::path& data_dir, std::string_view plugin_id) {
  if (!valid_plugin_id(plugin_id)) return fail(std::string(kInvalidPluginId));
  fs::path dir = plugins_dir(data_dir) / std::string(plugin_id);
  if (!files::present(dir)) return fail("Plugin not found");
  std::string out;
  zip::ZipWriter zip(out, std::time(nullptr));
  auto entries = entries_of(dir);
  if (!entries) return fail("Failed to read plugin dir: " + entries.error());
  std::error_code ec;
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return fail("Failed to read plugin dir: " + ec.message());
  for (const fs::path& file : *entries) {
    std::string name = file.filename().string();
    // Stored values and half-written files are never published; nor are names the
    // archive could not carry as UTF-8.
    if (is_storage_file(name) || settings::is_temp_name(name) || !unicode::is_valid_utf8(name)) continue;
    struct stat lst;
    if (::lstat(file.c_str(), &lst) != 0) continue;
    if (S_ISLNK(lst.st_mode)) {
      fs::path target = fs::canonical(file, ec);
      if (ec || !inside(target, real_dir)) continue;
    }
    if (!files::is_regular(file)) continue;
    auto content = files::read_regular(file);
    if (!content) return fail("Failed to read " + name + ": " + content.error());
    if (auto r = zip.begin(name); !r) return fail("Zip error: " + r.error());
    if (auto r = zip.write(*content); !r) return fail("Zip write error: " + r.error());
  }
  if (auto r = zip.finish(); !r) return fail("Zip finish error: " + r.error());
  return out;
}

fs::path plugin_load_mark_file(const fs::path& data_dir) { return data_dir / "plugin-load-unfinished"; }

Result<void> mark_plugin_load(const fs::path& data_dir, const std::optional<std::string>& plugin_id) {
  fs::path file = plugin_load_mark_file(data_dir);
  if (!plugin_id) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(settings::os_error(errno));
    return {};
  }
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  // On disk before the plugin's code runs: the page may never answer again.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(settings::os_error(errno));
  int err = files::write_all(fd, *plugin_id) ? 0 : errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return fail(settings::os_error(err));
  return {};
}

std::optional<std::string> unfinished_plugin_load(const fs::path& data_dir) {
  auto text = files::read_regular(plugin_load_mark_file(data_dir));
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace brimble
