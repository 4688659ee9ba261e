/*
 * Turns the resource folder and the development folder into ordered places to look, the resource
 * folder first. builtin_plugin_bases() tests for presence as it goes, while resource_candidates()
 * only builds paths and find_resource() tests them.
 */
#include "lib/resources.hpp"

#include "base/files.hpp"

namespace brimble {

namespace fs = std::filesystem;

ResourceRoots default_resource_roots(const std::optional<fs::path>& resource_dir) {
  return {resource_dir, fs::path(BRIMBLE_DEV_RESOURCE_DIR)};
}

std::vector<fs::path> builtin_plugin_bases(const ResourceRoots& r) {
  std::vector<fs::path> out;
  if (r.resource_dir) {
    for (fs::path base : {*r.resource_dir / "_up_", *r.resource_dir}) {
      if (files::present(base / "builtin-plugins")) {
        out.push_back(base);
        // One base at most comes from the resource folder, so plugins under _up_ hide those
        // directly in it.
        break;
      }
    }
  }
  if (!r.dev_dir.empty() && files::present(r.dev_dir / "builtin-plugins")) out.push_back(r.dev_dir);
  return out;
}

std::vector<fs::path> resource_candidates(const ResourceRoots& r, const fs::path& rel) {
  std::vector<fs::path> candidates;
  if (r.resource_dir) {
    candidates.push_back(*r.resource_dir / "_up_" / rel);
    candidates.push_back(*r.resource_dir / rel);
  }
  // Joined to an empty dev_dir, `rel` would be looked up in the working directory.
  if (!r.dev_dir.empty()) candidates.push_back(r.dev_dir / rel);
  return candidates;
}

std::optional<fs::path> find_resource(const ResourceRoots& r, const fs::path& rel) {
  for (auto& c : resource_candidates(r, rel))
    if (files::present(c)) return c;
  return std::nullopt;
}

}  // namespace brimble
