#pragma once
// Per-plugin key/value store: one JSON object in <plugins>/<id>/storage.json.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace brimble {

inline constexpr std::string_view kStorageFile = "storage.json";

// "storage.json", the copies of unreadable stores kept aside, and the store's temporary
// files: the plugin's data rather than its code.
bool is_storage_file(std::string_view name);

// The stored value as compact JSON, "null" when the key or the file is absent.
Result<std::string> load_plugin_storage(const std::filesystem::path& data_dir, std::string_view plugin_id,
                                        std::string_view key);

// Both rewrite the whole file through a temporary file and a rename. A file that does not
// hold a JSON object counts as an empty store; it is first kept aside beside itself.
Result<void> save_plugin_storage(const std::filesystem::path& data_dir, std::string_view plugin_id,
                                 std::string_view key, const json::Node& value);
Result<void> delete_plugin_storage(const std::filesystem::path& data_dir, std::string_view plugin_id,
                                   std::string_view key);

}  // namespace brimble
