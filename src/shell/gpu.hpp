#pragma once
// Whether the machine has a GPU that GL can use: a DRM render node under /dev/dri.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace brimble::shell {

inline bool has_render_node(const std::filesystem::path& dri = "/dev/dri") {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  return false;
}

}  // namespace brimble::shell
