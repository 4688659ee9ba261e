#pragma once
// The setup routine's steps, with the version gate and the way out injectable for tests.
#include <functional>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/resources.hpp"
#include "lib/version_check.hpp"

namespace brimble {

struct SetupSteps {
  // Step 1. The default asks the version-check service and shows the gate's boxes.
  std::function<GateOutcome(App&)> version_gate;
  // How the program ends when the gate says so (the default exits with status 0).
  std::function<void()> end_program;
  // Run once the gate has let the program through, before the data folder is touched.
  std::function<void()> after_gate;
  // Where the shipped resources are looked for.
  std::optional<ResourceRoots> roots;
};

// Runs the setup routine in its fixed order. Answers false when the gate ended the program
// (only reachable when `end_program` returns, as in tests).
bool run_setup(App& app, SetupSteps steps);

}  // namespace brimble
