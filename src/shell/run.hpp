#pragma once

namespace brimble::shell {

// Builds the application context, opens the window, runs the setup routine, serves
// the page and runs the event loop until the window is closed. Returns the exit status.
int run();

}  // namespace brimble::shell
