#pragma once
// The factory reset: empties the data, configuration, cache and local-data folders and
// restarts the program. Takes no state lock and reads nothing from the shared state.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/result.hpp"
#include "settings/file_io.hpp"

namespace brimble {
class Shell;
}

namespace brimble::settings {

struct WipeRequest {
  // Log folders: where one lies inside the app's folders, it and the logs in it stay.
  std::vector<std::filesystem::path> keep_logs_in;
  // Failures are also written here, one line each.
  std::FILE* diag = stderr;
  // Closed first, so that no other writer brings files back meanwhile.
  LocalWriteGate* writes = &local_writes();
};

// Each folder is emptied once (by its canonical path), never followed through a symbolic link
// at any depth, the folder itself included: a link goes as a link. A failure never stops the
// wipe. When all is gone the program restarts; otherwise nothing restarts, the answer names
// what is left, and writes stay stopped.
Result<void> wipe_all_local_data(Shell& shell, const WipeRequest& request = {});

}  // namespace brimble::settings
