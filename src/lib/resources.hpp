#pragma once
// Where the resources shipped beside the program are looked for.
#include <filesystem>
#include <optional>
#include <vector>

namespace brimble {

struct ResourceRoots {
  std::optional<std::filesystem::path> resource_dir;  // reported by the shell, if any
  std::filesystem::path dev_dir;                      // empty when the program was not built from a checkout
};

ResourceRoots default_resource_roots(const std::optional<std::filesystem::path>& resource_dir);

// Base folders whose "builtin-plugins" are copied, in order: the first of resource/_up_
// and resource that has one, then the development folder when it has one.
std::vector<std::filesystem::path> builtin_plugin_bases(const ResourceRoots& r);

// resource/_up_/rel, resource/rel, dev/rel, as far as the roots are known.
std::vector<std::filesystem::path> resource_candidates(const ResourceRoots& r, const std::filesystem::path& rel);

// First existing of resource_candidates.
std::optional<std::filesystem::path> find_resource(const ResourceRoots& r, const std::filesystem::path& rel);

}  // namespace brimble
