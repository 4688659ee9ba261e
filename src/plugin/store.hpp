#pragma once
// The plugin folders under <data>/plugins: listing, serving one file, installing from a
// folder, removing and zipping. Nothing is kept in memory between calls.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "plugin/manifest.hpp"

namespace brimble {

std::filesystem::path plugins_dir(const std::filesystem::path& data_dir);

// Every folder with a readable, valid manifest, in list order; bad plugins are skipped.
Result<std::vector<PluginManifest>> scan_plugins(const std::filesystem::path& data_dir);

// Plugin id to version, a later plugin in list order winning a shared id.
Result<std::map<std::string, std::string>> installed_versions(const std::filesystem::path& data_dir);

// The UTF-8 text of a file inside the plugin's folder (links resolved, never outside it).
Result<std::string> read_plugin_file(const std::filesystem::path& data_dir, std::string_view plugin_id,
                                     std::string_view file_name);

// Copies the regular files at the top of `source_dir` into <plugins>/<id>. Every file is
// written to a temporary name first and renamed into place only when all copies succeeded;
// a failure leaves the installed plugin as it was. An existing "storage.json" is kept.
Result<PluginManifest> install_plugin_from_dir(const std::filesystem::path& data_dir, const std::string& source_dir);

Result<void> uninstall_plugin(const std::filesystem::path& data_dir, std::string_view plugin_id);

// A flat deflate archive of the plugin's top-level files, without its stored values and
// without links that lead out of the folder.
Result<std::string> zip_plugin_folder(const std::filesystem::path& data_dir, std::string_view plugin_id);

// The plugin load in progress at start-up, kept on disk so that the start after one that
// never finished (a plugin that blocked the page) comes up with plugins off. The text is
// the id of the plugin being loaded, or empty when the page was reloaded without plugins.
std::filesystem::path plugin_load_mark_file(const std::filesystem::path& data_dir);
// `plugin_id` null: loading finished (or plugins are on again), the mark goes.
Result<void> mark_plugin_load(const std::filesystem::path& data_dir, const std::optional<std::string>& plugin_id);
// The mark an earlier start left, if any.
std::optional<std::string> unfinished_plugin_load(const std::filesystem::path& data_dir);

}  // namespace brimble
