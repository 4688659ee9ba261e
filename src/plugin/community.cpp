/*
 * Fetches plugin archives and README texts from addresses under configured prefixes, and turns an
 * archive into an installed plugin. An install checks the address, copies the data folder's path
 * under the state lock, then without the lock downloads, unpacks into a fresh temporary folder and
 * looks for the manifest. It takes the lock again to hand that folder to install_plugin_from_dir.
 * The same address check serves the first request and redirects. The temporary folder belongs to a
 * LockedDir, which must live until the install has copied the files out.
 */
#include "plugin/community.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/files.hpp"
#include "base/http.hpp"
#include "base/uuid.hpp"
#include "base/zip.hpp"
#include "lib/app.hpp"
#include "lib/app_state.hpp"
#include "lib/blocking.hpp"
#include "plugin/store.hpp"
#include "settings/file_io.hpp"

namespace brimble {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotAccepted = "URL must be a Firebase Storage URL";
// Shared by the creation and the clean-up of install folders; if the two used different marks,
// leftovers would never be found.
constexpr std::string_view kInstallDirMark = "brimble-install-";

// Empty pieces are dropped, so "a,,b," gives "a" and "b", and an empty list gives no prefixes,
// which accepts no address. Blanks around a comma stay part of the piece.
std::vector<std::string> split_prefixes(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view one = list.substr(0, comma);
    if (!one.empty()) out.emplace_back(one);
    // The last piece has no comma after it. Without this stop, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

http::ClientOptions client_options(const CommunityConfig& config, std::chrono::milliseconds timeout) {
  http::ClientOptions o;
  o.timeout = timeout;
  // The callback keeps a reference to `config`, so the configuration must outlive the client built
  // from these options.
  o.redirect_allowed = [&config](const std::string& to) { return accepted_download_url(config, to); };
  return o;
}

// An archive name the unpacking writes: no folder entry, no parent step, not rooted.
bool unpacked_name(std::string_view name) {
  // The empty test comes first because back() and front() need a character. ".." is refused
  // anywhere in the name, so "a..b.js" is skipped as well as "../b.js".
  return !name.empty() && name.back() != '/' && name.find("..") == std::string_view::npos && name.front() != '/';
}

// The archive's folders, made private; folders already there are used as they are.
Result<void> make_parents(const fs::path& dir, std::string_view name) {
  fs::path at = dir;
  // For "a/b/c.js" the parent is "a/b", so the loop makes dir/a and then dir/a/b, since mkdir
  // makes one level at a time. A bare "c.js" has an empty parent and makes nothing.
  fs::path rel = fs::path(std::string(name)).parent_path();
  for (const fs::path& part : rel) {
    at /= part;
    struct stat st;
    // lstat does not follow links, so a link standing where a folder is needed ends in ENOTDIR
    // instead of leading the unpacking elsewhere.
    if (::lstat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(settings::os_error(ENOTDIR));
      continue;
    }
    if (::mkdir(at.c_str(), 0700) != 0) return fail(settings::os_error(errno));
  }
  return {};
}

}  // namespace

const CommunityConfig& default_community_config() {
  // Built once, on first use, and kept for the program's life, so coroutines may hold the returned
  // reference across their waits.
  static const CommunityConfig config = [] {
    CommunityConfig c;
    c.prefixes = split_prefixes(BRIMBLE_COMMUNITY_PREFIXES);
    return c;
  }();
  return config;
}

namespace {

Result<fs::path> temp_root_of(const CommunityConfig& config) {
  std::error_code ec;
  fs::path root = config.temp_root.empty() ? fs::temp_directory_path(ec) : config.temp_root;
  // `ec` can only be set by the system look-up; a configured temp_root passes through unchecked.
  if (ec) return fail(ec.message());
  return root;
}

}  // namespace

Result<settings::LockedDir> create_install_dir(const CommunityConfig& config) {
  auto root = temp_root_of(config);
  if (!root) return fail(root.error());
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return fail(ec.message());
  // Fresh and private: an existing folder of that name is never reused.
  return settings::LockedDir::create(*root, kInstallDirMark);
}

void remove_stale_install_dirs(const CommunityConfig& config) {
  // When the root cannot be found, nothing is removed and the error is dropped.
  if (auto root = temp_root_of(config)) settings::remove_stale_dirs(*root, kInstallDirMark);
}

bool accepted_download_url(const CommunityConfig& config, std::string_view url) {
  // Compared as the client will ask it: a text prefix would let "https://h@evil/" or
  // "https://h.evil/" through for "https://h".
  auto at = http::parse_url(url);
  if (!at || at->credentials) return false;
  for (const std::string& p : config.prefixes) {
    auto prefix = http::parse_url(p);
    if (prefix && prefix->scheme == at->scheme && prefix->host == at->host && prefix->port == at->port &&
        at->path.starts_with(prefix->path))
      return true;
  }
  return false;
}

// `dir` must already exist, as make_parents creates just the levels below it. A failure leaves the
// files written so far, and the caller has to remove the folder.
Result<void> unpack_plugin_archive(std::string archive, const fs::path& dir) {
  auto reader = zip::ZipReader::open_memory(std::move(archive));
  if (!reader) return fail("Invalid zip file: " + reader.error());
  std::uint64_t unpacked = 0;
  std::size_t entries = 0;
  for (;;) {
    auto member = reader->next();
    if (!member) return fail("Zip read error: " + member.error());
    if (!*member) break;
    // Skipped members count too. The count rises before the test, so exactly kMaxZipEntries
    // entries pass and the next one fails.
    if (++entries > kMaxZipEntries)
      return fail("Zip read error: the archive holds more than " + std::to_string(kMaxZipEntries) + " entries");
    const zip::Member& m = **member;
    // Links, devices and pipes are never made; only plain files with a name inside the folder.
    if (!m.is_regular || !unpacked_name(m.name)) continue;
    if (auto r = make_parents(dir, m.name); !r) return fail("Failed to create dir: " + r.error());
    fs::path out = dir / m.name;
    // O_NOFOLLOW refuses a link at the final name. O_TRUNC lets a repeated name replace the
    // earlier file's content rather than leave its tail behind.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail("Failed to create file: " + settings::os_error(errno));
    // Disk errors and archive errors both come back through `copied`; this flag picks the right
    // message for them.
    bool write_failed = false;
    auto copied = reader->read([&](std::string_view chunk) -> Result<void> {
      // The total runs over the whole archive, not per file, and is tested before the write, so
      // the chunk that crosses the limit never reaches the disk.
      unpacked += chunk.size();
      if (unpacked > kMaxUnpackedBytes)
        return fail("the unpacked content is larger than " + std::to_string(kMaxUnpackedBytes >> 20) + " MiB");
      if (!files::write_all(fd, chunk)) {
        write_failed = true;
        return fail(settings::os_error(errno));
      }
      return {};
    });
    // Closed before either result is looked at, so no path leaks the descriptor. close can report
    // a write error that came late, so its errno is kept.
    int close_err = ::close(fd) != 0 ? errno : 0;
    if (!copied) return fail((write_failed ? "Failed to write file: " : "Zip read error: ") + copied.error());
    if (close_err) return fail("Failed to write file: " + settings::os_error(close_err));
  }
  return {};
}

Result<fs::path> find_plugin_folder(const fs::path& dir) {
  // A manifest at the top wins without a look at the sub-folders.
  if (files::present(dir / "manifest.json")) return dir;
  // By name, so the choice does not hang on the order the file system lists them in.
  std::optional<fs::path> first;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& sub = it->path();
    // If "b" is listed before "a" and both hold a manifest, "a" replaces "b".
    if (files::is_dir(sub) && files::present(sub / "manifest.json") && (!first || sub.filename() < first->filename()))
      first = sub;
  }
  if (!first) return fail("No manifest.json found in zip");
  return *first;
}

std::string other_plugin_text(std::string_view got, std::string_view want) {
  return "The archive holds the plugin \"" + std::string(got) + "\", not \"" + std::string(want) + "\"";
}

asio::awaitable<Result<PluginManifest>> install_community_plugin(App& app, std::string url,
                                                                 const CommunityConfig& config,
                                                                 std::optional<std::string> plugin_id) {
  if (!accepted_download_url(config, url)) co_return fail(std::string(kNotAccepted));
  if (plugin_id && !valid_plugin_id(*plugin_id)) co_return fail(std::string(kInvalidPluginId));
  fs::path data_dir;
  {
    // The inner block ends the lock's scope before the download; holding it there would block
    // other users of the state for as long as the network takes.
    auto g = co_await app.state->mutex.lock();
    data_dir = app.state->state.data_dir;
  }
  // Declared outside `fetch` so that the unpacked files are still there when the install reads
  // them after `fetch` has returned.
  settings::LockedDir tmp;
  // Download and unpack off the runtime, without the lock.
  auto fetch = [&]() -> Result<fs::path> {
    auto client = http::Client::create(client_options(config, config.archive_timeout));
    if (!client) return fail("Download failed: " + client.error());
    auto reply = client->get(url);
    if (!reply) return fail("Download failed: " + reply.error());
    if (reply->status < 200 || reply->status > 299)
      return fail("Download failed with status: " + http::status_text(reply->status));
    if (reply->body_error) return fail("Failed to read response: " + *reply->body_error);
    auto made = create_install_dir(config);
    if (!made) return fail("Failed to create temp dir: " + made.error());
    tmp = std::move(*made);
    if (auto r = unpack_plugin_archive(std::move(reply->body), tmp.path()); !r) return fail(r.error());
    auto found = find_plugin_folder(tmp.path());
    if (!found || !plugin_id) return found;
    // A manifest that does not read is the install's to report.
    auto text = files::read_regular(*found / "manifest.json");
    // A read or parse error makes `m` fail, which skips the id test and still returns the folder;
    // install_plugin_from_dir then words the error.
    auto m = text ? parse_manifest(*text) : Result<PluginManifest>(fail(text.error()));
    if (m && m->id != *plugin_id) return fail(other_plugin_text(m->id, *plugin_id));
    return found;
  };
  auto folder = co_await on_outside(app, fetch);
  if (!folder) co_return fail(folder.error());
  // Held until the install has returned, so the copy into the plugins folder runs under the state
  // lock.
  auto g = co_await app.state->mutex.lock();
  co_return install_plugin_from_dir(data_dir, folder->string());
}

asio::awaitable<Result<std::string>> fetch_community_readme(App& app, std::string url, const CommunityConfig& config) {
  if (!accepted_download_url(config, url)) co_return fail(std::string(kNotAccepted));
  auto fetch = [&]() -> Result<std::string> {
    auto o = client_options(config, config.readme_timeout);
    o.user_agent = "Brimble";
    auto client = http::Client::create(std::move(o));
    if (!client) return fail(client.error());
    auto reply = client->get(url);
    if (!reply) return fail(reply.error());
    // Tested before the status here, so an error reply whose body also broke off reports the body
    // error.
    if (reply->body_error) return fail(*reply->body_error);
    if (reply->status < 200 || reply->status > 299)
      return fail("Download failed with status: " + http::status_text(reply->status));
    return http::decode_text(reply->body, reply->content_type);
  };
  co_return co_await on_outside(app, fetch);
}

}  // namespace brimble
