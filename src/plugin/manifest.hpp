#pragma once
// A plugin's "manifest.json" record, the plugin id rule and the plugin list order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.hpp"
#include "base/result.hpp"

namespace brimble {

inline constexpr std::string_view kDefaultMain = "index.js";

struct PanelDef {
  std::string html;
  std::optional<std::string> css;
  std::string title;
  std::optional<std::string> default_dock;
  std::optional<std::uint32_t> default_width;
  std::optional<std::uint32_t> default_height;
  bool no_dock = false;
};

struct PluginManifest {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> author;
  std::optional<std::string> description;
  std::string main{kDefaultMain};
  std::optional<PanelDef> panel;
  std::optional<std::string> settings;
  std::vector<std::string> permissions;
  bool builtin = false;
  std::int32_t load_order = 0;
  std::optional<std::string> minClientVersion;
};

// The default of "main".
std::string default_main();

// One JSON object with nothing but white space after it; errors are the parser's message.
Result<PluginManifest> parse_manifest(std::string_view text);

// ASCII letters and digits, with ".", "_" and "-" after the first; never "..".
bool valid_plugin_id(std::string_view id);
inline constexpr std::string_view kInvalidPluginId = "Invalid plugin ID";

// Stable: built-in first, then "load_order" ascending, then "id" byte by byte.
void sort_plugins(std::vector<PluginManifest>& plugins);

}  // namespace brimble

namespace brimble::json {

template <>
struct RecordDef<PanelDef> {
  using T = PanelDef;
  static constexpr std::string_view name = "PanelDef";
  static constexpr auto fields = std::make_tuple(
      req("html", &T::html), opt("css", &T::css), req("title", &T::title), opt("default_dock", &T::default_dock),
      opt("default_width", &T::default_width), opt("default_height", &T::default_height),
      def("no_dock", &T::no_dock));
};

template <>
struct RecordDef<PluginManifest> {
  using T = PluginManifest;
  static constexpr std::string_view name = "PluginManifest";
  static constexpr auto fields = std::make_tuple(
      req("id", &T::id), req("name", &T::name), req("version", &T::version), opt("author", &T::author),
      opt("description", &T::description), def("main", &T::main), opt("panel", &T::panel),
      opt("settings", &T::settings), def("permissions", &T::permissions), def("builtin", &T::builtin),
      def("load_order", &T::load_order), opt("minClientVersion", &T::minClientVersion));
};

}  // namespace brimble::json
