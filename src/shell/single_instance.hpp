#pragma once
// One running program per data folder. Two programs on one folder would each write their own
// memory of the settings over the other's, so a second start asks the running one to raise its
// window and ends, as desktop programs do. Uniqueness is the session bus's (GApplication), under
// an application id made from the data folder: programs on different data folders stay separate
// programs. Without a session bus every start runs on its own.
#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <string>

namespace brimble::shell {

class SingleInstance {
 public:
  // UI thread, before the window exists. `identifier`: the application's; `data_dir`: the folder
  // the program is about to use.
  SingleInstance(const std::string& identifier, const std::filesystem::path& data_dir);
  ~SingleInstance() { release(); }
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Another program runs on this data folder; it has been asked to show its window.
  bool another_runs() const { return remote_; }
  // The running program: `raise` runs on the UI thread whenever another start asks.
  void on_raise(std::function<void()> raise) { raise_ = std::move(raise); }
  // Lets the folder go, so that a program started next (the restart) runs.
  void release();

 private:
  static void on_activate(GApplication*, gpointer self);

  GApplication* app_ = nullptr;
  bool remote_ = false;
  std::function<void()> raise_;
};

// The id for a data folder: the identifier and a digest of the folder's absolute path.
std::string instance_id(const std::string& identifier, const std::filesystem::path& data_dir);

}  // namespace brimble::shell
