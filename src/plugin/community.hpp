#pragma once
// The two downloads of the community catalogue: a plugin archive, unpacked and installed,
// and a plugin's README text. Only addresses under the accepted prefixes are asked.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/zip.hpp"
#include "plugin/manifest.hpp"
#include "settings/file_io.hpp"

namespace brimble {

class App;

struct CommunityConfig {
  // "scheme://host[:port]/path" texts. An address is accepted when its scheme, host and port
  // are those of one of them and its path begins with that one's path; so must be every
  // address a download is redirected to. An address with a user name or password is not.
  std::vector<std::string> prefixes;
  std::chrono::milliseconds archive_timeout{60000};
  std::chrono::milliseconds readme_timeout{15000};
  // Where "brimble-install-<uuid>" folders are made; empty: the system's temporary folder.
  std::filesystem::path temp_root;
};

// The build's accepted prefixes (BRIMBLE_COMMUNITY_PREFIXES, comma-separated).
const CommunityConfig& default_community_config();

bool accepted_download_url(const CommunityConfig& config, std::string_view url);

// A new folder "brimble-install-" + a version-4 UUID of mode 0700 in the temporary folder,
// held until it goes and then removed with its content.
Result<settings::LockedDir> create_install_dir(const CommunityConfig& config);

// Removes the install folders that killed installs left, none that a running copy holds.
void remove_stale_install_dirs(const CommunityConfig& config);

// Unpacking limits: beyond them the archive is refused with "Zip read error: ...".
inline constexpr std::uint64_t kMaxUnpackedBytes = zip::kMaxUnpackedBytes;
inline constexpr std::size_t kMaxZipEntries = zip::kMaxEntries;

// Unpacks an archive held in memory into a new folder of mode 0700 at `dir`: regular
// files only, never outside `dir`. Errors carry the steps' messages.
Result<void> unpack_plugin_archive(std::string archive, const std::filesystem::path& dir);

// The folder that holds the plugin in an unpacked archive: `dir` itself, else the first
// by name of its sub-folders with a "manifest.json".
Result<std::filesystem::path> find_plugin_folder(const std::filesystem::path& dir);

// Locks the state only to read the data folder and around the install, never while it waits.
// With `plugin_id` (the catalogue entry's), an archive that holds another plugin is refused.
asio::awaitable<Result<PluginManifest>> install_community_plugin(App& app, std::string url,
                                                                 const CommunityConfig& config,
                                                                 std::optional<std::string> plugin_id = std::nullopt);

// The refusal of an archive that holds the plugin `got` for the entry of `want`.
std::string other_plugin_text(std::string_view got, std::string_view want);

asio::awaitable<Result<std::string>> fetch_community_readme(App& app, std::string url, const CommunityConfig& config);

}  // namespace brimble
