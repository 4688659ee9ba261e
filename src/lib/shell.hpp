#pragma once
// What the backend needs of the desktop shell. The GTK shell implements it;
// tests use a fake. Every method may be called from any thread unless noted.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/event_queue.hpp"

namespace brimble {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Queues an event for the page; payload is compact JSON. Never blocks on the page.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Queues several events in order in one step, each counted in `backlog` until the
  // page has taken it; `events` is left empty. A shell without a page queue emits
  // them one by one and counts nothing.
  virtual void emit_all(std::vector<PageEvent>& events, const std::shared_ptr<EventBacklog>& backlog) {
    for (auto& e : events) emit(e.name, take_payload(e));
    events.clear();
  }

  // The per-application data folder, or nothing when the system cannot give one.
  virtual std::optional<std::filesystem::path> app_data_dir() = 0;
  // The folder of resources shipped beside the program, or nothing.
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
  // The per-application configuration, cache and local-data folders (the wipe of local
  // data empties them), or nothing when the system cannot give one.
  virtual std::optional<std::filesystem::path> app_config_dir() { return std::nullopt; }
  virtual std::optional<std::filesystem::path> app_cache_dir() { return std::nullopt; }
  virtual std::optional<std::filesystem::path> app_local_data_dir() { return std::nullopt; }

  // Modal message box with one button; returns when it is closed.
  // Only called on the UI thread (the version gate).
  virtual void message_box(std::string_view title, std::string_view message,
                           std::string_view button_label) = 0;

  // Folder picker; the callback runs once, on any thread, with the choice or nothing.
  virtual void pick_folder(std::string_view title,
                           std::function<void(std::optional<std::filesystem::path>)> done) = 0;

  // Desktop notification (title and body); fire and forget. Every road that shows one
  // (the command, the page's notification API, the trigger action) comes here, so notes
  // keep the order they were asked in.
  virtual void notify(std::string_view title, std::string_view body) = 0;

  // Ends this process and starts the program anew.
  virtual void restart() = 0;
};

}  // namespace brimble
