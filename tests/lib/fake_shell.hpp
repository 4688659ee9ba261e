/*
 * Lets a test see what the code under test sent to its Shell. Calls append to lists under one
 * mutex, and events(), notes() and boxes() hand back copies, so a test holds no reference into a
 * list that may still grow. Folder answers come from public optionals that a test fills in
 * beforehand, and wait_events() blocks until asynchronous work has emitted enough.
 */
#pragma once
// A shell for headless tests: records events, notifications and message boxes.
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/shell.hpp"

namespace brimble::testing {

class FakeShell : public Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lk(mu_);
    events_.emplace_back(std::string(event), std::move(payload));
    cv_.notify_all();
  }
  // One hand-over: its events share a number in handovers().
  void emit_all(std::vector<PageEvent>& events, const std::shared_ptr<EventBacklog>&) override {
    std::lock_guard lk(mu_);
    ++handover_;
    for (auto& e : events) {
      events_.emplace_back(std::string(e.name), take_payload(e));
      // Pads with zeros for events emitted alone since the last hand-over, so both lists line up
      // by index. Two lone events and then a batch of two give [0,0,1,1].
      handovers_.resize(events_.size() - 1, 0);
      handovers_.push_back(handover_);
    }
    // The caller gets its vector back empty, since the payloads have been taken out of it.
    events.clear();
    cv_.notify_all();
  }
  std::optional<std::filesystem::path> app_data_dir() override { return data_dir; }
  std::optional<std::filesystem::path> resource_dir() override { return resources; }
  std::optional<std::filesystem::path> app_config_dir() override { return config_dir; }
  std::optional<std::filesystem::path> app_cache_dir() override { return cache_dir; }
  std::optional<std::filesystem::path> app_local_data_dir() override { return local_data_dir; }
  void message_box(std::string_view title, std::string_view message, std::string_view button) override {
    std::lock_guard lk(mu_);
    boxes_.push_back({std::string(title), std::string(message), std::string(button)});
  }
  void pick_folder(std::string_view, std::function<void(std::optional<std::filesystem::path>)> done) override {
    // Answers on the calling thread before returning; an empty picked_folder is passed on as no
    // folder.
    done(picked_folder);
  }
  void notify(std::string_view title, std::string_view body) override {
    std::lock_guard lk(mu_);
    notes_.emplace_back(std::string(title), std::string(body));
  }
  void restart() override { ++restarts; }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  // Per event of events(), the hand-over it came in (from 1), or 0 for one emitted alone.
  std::vector<int> handovers() {
    std::lock_guard lk(mu_);
    auto h = handovers_;
    // Lone events after the last hand-over have no entry yet, so the copy is padded to the length
    // of events_.
    h.resize(events_.size(), 0);
    return h;
  }
  // Waits until `n` events have arrived (or the time runs out).
  bool wait_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lk(mu_);
    // The condition is tested before sleeping, so earlier events count too: n is a total, not a
    // number of new events.
    return cv_.wait_for(lk, limit, [&] { return events_.size() >= n; });
  }
  std::vector<std::pair<std::string, std::string>> notes() {
    std::lock_guard lk(mu_);
    return notes_;
  }
  struct Box {
    std::string title, message, button;
  };
  std::vector<Box> boxes() {
    std::lock_guard lk(mu_);
    return boxes_;
  }

  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> resources;
  std::optional<std::filesystem::path> config_dir, cache_dir, local_data_dir;
  std::optional<std::filesystem::path> picked_folder;
  int restarts = 0;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<int> handovers_;
  int handover_ = 0;
  std::vector<Box> boxes_;
  std::vector<std::pair<std::string, std::string>> notes_;
};

}  // namespace brimble::testing
