#pragma once
// Child processes started directly (never through a shell) and always reaped.
// A program name without a slash is looked up on PATH.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace brimble::process {

struct Output {
  int exit_code = -1;    // valid when term_signal == 0
  int term_signal = 0;   // the signal that ended the child, or 0
  std::string out;       // standard output
  std::string err;       // standard error
  bool success() const { return term_signal == 0 && exit_code == 0; }
};

// Runs the program with standard input closed (/dev/null) and both outputs captured,
// and waits for it. Fails with the system's text when it cannot be started or waited
// for. With a time-out, a child still running then is killed and the run fails.
Result<Output> run_capture(const std::string& program, const std::vector<std::string>& args,
                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Starts the program with this process's standard streams, environment and working
// folder and returns at once; the child is reaped in the background when it ends.
// Fails with the system's text when it cannot be started.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Starts the program like spawn_detached and waits for it to end; answers its exit code
// (128 + signal when a signal ended it).
Result<int> run_wait(const std::string& program, const std::vector<std::string>& args);

}  // namespace brimble::process
