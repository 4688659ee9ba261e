#pragma once
// Keeps installed plugins in step with files on disk: the copy of the shipped
// plugins at start, and the watcher that reports added or changed plugin files.
#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace brimble {

class App;

// Copies <base>/builtin-plugins/<id>/<file> into <data_dir>/plugins/<id>/ when the target is
// missing or older; "storage.json" only when the target has none.
Result<void> install_builtin_plugins(const std::filesystem::path& data_dir, const std::filesystem::path& base);

struct FileWatchState {
  // Full path to modification time (seconds, nanoseconds).
  std::unordered_map<std::string, std::pair<long long, long>> files;

  // One scan of <data_dir>/plugins; answers (plugin id, file name) for each added or changed file.
  std::vector<std::pair<std::string, std::string>> check_changes(const std::filesystem::path& data_dir);
};

// Scans every `interval` for the life of the runtime and emits "plugin-changed",
// at most once per plugin per scan.
void start_file_watcher(App& app, std::filesystem::path data_dir,
                        std::chrono::milliseconds interval = std::chrono::seconds(2));

}  // namespace brimble
