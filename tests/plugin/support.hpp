#pragma once
// Shared pieces of the plugin tests: plugin folders on disk and a switch that makes the
// next rename onto a chosen path fail.
#include <atomic>
#include <filesystem>
#include <string>

#include "../lib/temp_dir.hpp"

namespace brimble::testing {

// Writes <dir>/manifest.json with the given fields inside the braces.
inline void write_manifest(const std::filesystem::path& dir, const std::string& fields) {
  write_file(dir / "manifest.json", "{" + fields + "}");
}

inline std::string manifest_fields(const std::string& id, const std::string& extra = "",
                                   const std::string& version = "1.0.0") {
  return R"("id":")" + id + R"(","name":"N )" + id + R"(","version":")" + version + "\"" +
         (extra.empty() ? "" : "," + extra);
}

// While set, rename() onto a path ending in this text fails with EIO (fault.cpp).
extern std::atomic<const char*> fail_rename_onto;

}  // namespace brimble::testing
