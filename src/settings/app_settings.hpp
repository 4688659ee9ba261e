/*
 * Holds the settings in memory as a plain struct and ties each member to its JSON name in a table.
 * The struct has no methods: settings/commands.cpp changes it and hands it to
 * save_settings_to_disk, while an import reads a staged file through read_settings_record before
 * letting it replace the current one. A setting therefore needs both a member and a row in the
 * table.
 */
#pragma once
// The application-wide settings record kept in "settings.json".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.hpp"
#include "base/uuid.hpp"

namespace brimble {

// Default-constructed, this is the default record: everything absent, no disabled
// plugins, no inter-command delay and a 150 ms speedwalk pace.
struct AppSettings {
  // Changed by load_profile in commands.cpp; save_settings carries the in-memory value over
  // instead of taking the caller's.
  std::optional<Uuid> last_profile_id;
  std::uint64_t inter_command_delay_ms = 0;
  std::uint64_t speedwalk_delay_ms = 150;
  std::optional<std::string> theme;
  // Held as raw JSON, so this struct neither fixes nor checks its shape.
  std::optional<nlohmann::json> custom_themes;
  std::optional<nlohmann::json> layout;
  std::optional<nlohmann::json> keybindings;
  // An import is refused when the path given here fails check_map_file.
  std::optional<std::string> zarn_db_path;
  std::optional<double> ui_scale;
  std::optional<double> game_font_size;
  std::optional<nlohmann::json> custom_layouts;
  std::optional<nlohmann::json> player_colors;
  // Absent differs from a stored false, so code that reads this must decide what absent means.
  std::optional<bool> show_ansi_debug;
  std::optional<nlohmann::json> custom_titles;
  // Not optional, so a record without the list and one with an empty list look the same in memory.
  std::vector<std::string> disabled_plugins;
  std::optional<bool> log_enabled;
  std::optional<bool> log_auto_start;
  std::optional<std::string> log_format;
  std::optional<bool> log_timestamps;
  std::optional<bool> log_sent_commands;
  std::optional<std::string> log_folder;
  std::optional<std::string> game_font_family;
  std::optional<std::string> ui_font_family;
  std::optional<std::string> chat_font_family;
  std::optional<bool> keep_last_command;
  std::optional<bool> command_echo;
  std::optional<std::string> command_echo_color;
  std::optional<bool> panel_shadows;
};

}  // namespace brimble

namespace brimble::json {

// The first three must be in the positional form ("last_profile_id" may be null there);
// the rest may be left off its end.
template <>
struct RecordDef<AppSettings> {
  static constexpr std::string_view name = "AppSettings";
  // Row order is the order of the positional form, so a new setting goes at the end. With a row
  // inserted right after "theme", the fifth value of an existing positional record, its
  // custom_themes, would land in the new member.
  static constexpr auto fields = std::make_tuple(
      opt("last_profile_id", &AppSettings::last_profile_id),
      req("inter_command_delay_ms", &AppSettings::inter_command_delay_ms),
      req("speedwalk_delay_ms", &AppSettings::speedwalk_delay_ms), def("theme", &AppSettings::theme),
      def("custom_themes", &AppSettings::custom_themes), def("layout", &AppSettings::layout),
      def("keybindings", &AppSettings::keybindings), def("zarn_db_path", &AppSettings::zarn_db_path),
      def("ui_scale", &AppSettings::ui_scale), def("game_font_size", &AppSettings::game_font_size),
      def("custom_layouts", &AppSettings::custom_layouts), def("player_colors", &AppSettings::player_colors),
      def("show_ansi_debug", &AppSettings::show_ansi_debug), def("custom_titles", &AppSettings::custom_titles),
      def("disabled_plugins", &AppSettings::disabled_plugins), def("log_enabled", &AppSettings::log_enabled),
      def("log_auto_start", &AppSettings::log_auto_start), def("log_format", &AppSettings::log_format),
      def("log_timestamps", &AppSettings::log_timestamps),
      def("log_sent_commands", &AppSettings::log_sent_commands), def("log_folder", &AppSettings::log_folder),
      def("game_font_family", &AppSettings::game_font_family),
      def("ui_font_family", &AppSettings::ui_font_family),
      def("chat_font_family", &AppSettings::chat_font_family),
      def("keep_last_command", &AppSettings::keep_last_command), def("command_echo", &AppSettings::command_echo),
      def("command_echo_color", &AppSettings::command_echo_color),
      def("panel_shadows", &AppSettings::panel_shadows));
};

}  // namespace brimble::json
