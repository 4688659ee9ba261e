#pragma once
// The fixtures folder. The build gives its path relative to the test program's folder, so the
// compiled tests are the same in every clone and the compiler cache serves them all.
#include <filesystem>

namespace brimble::testing {

inline std::filesystem::path fixtures_dir() {
  static const std::filesystem::path dir =
      std::filesystem::canonical("/proc/self/exe").parent_path() / BRIMBLE_FIXTURES_FROM_PROGRAM;
  return dir;
}

}  // namespace brimble::testing
