#include "plugin/manifest.hpp"

#include <algorithm>

namespace brimble {

std::string default_main() { return std::string(kDefaultMain); }

Result<PluginManifest> parse_manifest(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return fail(tree.error());
  try {
    // The record reader also takes the positional (array) form, which a manifest may not use.
    if (!tree->is_object()) json::throw_invalid_type(*tree, "struct PluginManifest");
    for (const auto& [k, v] : tree->members)
      if (k == "panel" && v.is_array()) json::throw_invalid_type(v, "struct PanelDef");
    return json::Codec<PluginManifest>::read(*tree);
  } catch (const json::DecodeError& e) {
    return fail(e.what() + json::position_suffix(text, e.offset));
  }
}

bool valid_plugin_id(std::string_view id) {
  // A folder name on every system, and a key no page registry takes for anything else.
  auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (id.empty() || !plain(id.front()) || id.find("..") != std::string_view::npos) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) { return plain(c) || c == '.' || c == '_' || c == '-'; });
}

void sort_plugins(std::vector<PluginManifest>& plugins) {
  // Positions are sorted and each record moved once: records are large.
  std::vector<std::size_t> order(plugins.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const PluginManifest &a = plugins[x], &b = plugins[y];
    if (a.builtin != b.builtin) return a.builtin;
    if (a.load_order != b.load_order) return a.load_order < b.load_order;
    return a.id < b.id;  // char_traits<char> compares as unsigned bytes
  });
  std::vector<PluginManifest> sorted;
  sorted.reserve(plugins.size());
  for (std::size_t i : order) sorted.push_back(std::move(plugins[i]));
  plugins = std::move(sorted);
}

}  // namespace brimble
