#pragma once
// The factory reset: empties the data, configuration, cache and local-data folders and
// restarts the program. Takes no state lock and reads nothing from the shared state.
#include <cstdio>

namespace brimble {
class Shell;
}

namespace brimble::settings {

// Each folder is emptied once (by its canonical path), never followed through a symbolic link
// at any depth: a link goes as a link. Failures are reported on `diag` and never stop the wipe;
// the restart always follows.
void wipe_all_local_data(Shell& shell, std::FILE* diag = stderr);

}  // namespace brimble::settings
