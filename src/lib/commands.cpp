#include "lib/commands.hpp"

#include <array>

namespace brimble {

Answer unavailable(const Call& c) { return fail("Command " + std::string(c.name) + " is not available yet"); }

namespace {

using Json = nlohmann::json;
using Str = std::string;

#define ASYNC(...) [](Call & c) -> asio::awaitable<Answer> __VA_ARGS__
#define SYNC(...) [](Call & c) -> Answer __VA_ARGS__

const std::array<Command, 72> kCommands = {{
    {"connect", nullptr, ASYNC({
       arg<Str>(c, "host");
       arg<std::uint16_t>(c, "port");
       co_return unavailable(c);
     })},
    {"disconnect", nullptr, ASYNC({ co_return unavailable(c); })},
    {"send_command", nullptr, ASYNC({
       arg<Str>(c, "command");
       co_return unavailable(c);
     })},
    {"resend_gmcp_registration", nullptr, ASYNC({ co_return unavailable(c); })},
    {"preview_alias", SYNC({
       arg<Json>(c, "aliasDef");
       arg<Str>(c, "input");
       return unavailable(c);
     }),
     nullptr},
    {"get_profiles", nullptr, ASYNC({ co_return unavailable(c); })},
    {"get_profile", nullptr, ASYNC({
       arg<Uuid>(c, "id");
       co_return unavailable(c);
     })},
    {"save_profile", nullptr, ASYNC({
       arg<Json>(c, "profile");
       co_return unavailable(c);
     })},
    {"delete_profile", nullptr, ASYNC({
       arg<Uuid>(c, "id");
       co_return unavailable(c);
     })},
    {"load_profile", nullptr, ASYNC({
       arg<Uuid>(c, "id");
       co_return unavailable(c);
     })},
    {"get_settings", nullptr, ASYNC({ co_return unavailable(c); })},
    {"save_settings", nullptr, ASYNC({
       arg<Json>(c, "newSettings");
       co_return unavailable(c);
     })},
    {"start_timer", nullptr, ASYNC({
       arg<Uuid>(c, "id");
       co_return unavailable(c);
     })},
    {"stop_timer", nullptr, ASYNC({
       arg<Uuid>(c, "id");
       co_return unavailable(c);
     })},
    {"stop_all_timers", nullptr, ASYNC({ co_return unavailable(c); })},
    {"get_running_timers", nullptr, ASYNC({ co_return unavailable(c); })},
    {"read_sound_file", nullptr, ASYNC({
       arg<Str>(c, "path");
       co_return unavailable(c);
     })},
    {"speedwalk", nullptr, ASYNC({
       arg<Str>(c, "path");
       co_return unavailable(c);
     })},
    {"speedwalk_path", nullptr, ASYNC({
       arg<std::vector<Str>>(c, "directions");
       co_return unavailable(c);
     })},
    {"speedwalk_cancel_cmd", nullptr, ASYNC({ co_return unavailable(c); })},
    {"get_vitals", nullptr, ASYNC({ co_return unavailable(c); })},
    {"evaluate_simulated_vitals", nullptr, ASYNC({
       arg<double>(c, "hp");
       arg<double>(c, "maxHp");
       arg<double>(c, "gp");
       arg<double>(c, "maxGp");
       co_return unavailable(c);
     })},
    {"get_plugins", nullptr, ASYNC({ co_return unavailable(c); })},
    {"get_plugin_file", nullptr, ASYNC({
       arg<Str>(c, "pluginId");
       arg<Str>(c, "fileName");
       co_return unavailable(c);
     })},
    {"install_plugin", nullptr, ASYNC({
       arg<Str>(c, "sourceDir");
       co_return unavailable(c);
     })},
    {"uninstall_plugin", nullptr, ASYNC({
       arg<Str>(c, "pluginId");
       co_return unavailable(c);
     })},
    {"plugin_storage_get", nullptr, ASYNC({
       arg<Str>(c, "pluginId");
       arg<Str>(c, "key");
       co_return unavailable(c);
     })},
    {"plugin_storage_set", nullptr, ASYNC({
       arg<Str>(c, "pluginId");
       arg<Str>(c, "key");
       arg<Json>(c, "value");
       co_return unavailable(c);
     })},
    {"plugin_storage_delete", nullptr, ASYNC({
       arg<Str>(c, "pluginId");
       arg<Str>(c, "key");
       co_return unavailable(c);
     })},
    {"get_installed_versions", nullptr, ASYNC({ co_return unavailable(c); })},
    {"install_community_plugin", nullptr, ASYNC({
       arg<Str>(c, "url");
       co_return unavailable(c);
     })},
    {"fetch_community_readme", nullptr, ASYNC({
       arg<Str>(c, "url");
       co_return unavailable(c);
     })},
    {"zip_plugin", nullptr, ASYNC({
       arg<Str>(c, "pluginId");
       co_return unavailable(c);
     })},
    {"zarn_lookup_room", nullptr, ASYNC({
       arg<Str>(c, "roomId");
       co_return unavailable(c);
     })},
    {"zarn_lookup_room_prefix", nullptr, ASYNC({
       arg<Str>(c, "prefix");
       co_return unavailable(c);
     })},
    {"zarn_get_exits", nullptr, ASYNC({
       arg<Str>(c, "roomId");
       co_return unavailable(c);
     })},
    {"zarn_get_area", nullptr, ASYNC({
       arg<std::int64_t>(c, "mapId");
       co_return unavailable(c);
     })},
    {"zarn_get_area_exits", nullptr, ASYNC({
       arg<std::int64_t>(c, "mapId");
       co_return unavailable(c);
     })},
    {"zarn_search_rooms", nullptr, ASYNC({
       arg<Str>(c, "query");
       opt_arg<Str>(c, "playerRoomId");
       co_return unavailable(c);
     })},
    {"zarn_get_room_info", nullptr, ASYNC({
       arg<Str>(c, "roomId");
       co_return unavailable(c);
     })},
    {"zarn_get_map_image", nullptr, ASYNC({
       arg<std::int64_t>(c, "mapId");
       co_return unavailable(c);
     })},
    {"zarn_find_nearest_room", nullptr, ASYNC({
       arg<std::int64_t>(c, "mapId");
       arg<std::int64_t>(c, "x");
       arg<std::int64_t>(c, "y");
       arg<std::int64_t>(c, "snapRadius");
       co_return unavailable(c);
     })},
    {"zarn_find_path", nullptr, ASYNC({
       arg<Str>(c, "fromRoomId");
       arg<Str>(c, "toRoomId");
       co_return unavailable(c);
     })},
    {"zarn_search_items", nullptr, ASYNC({
       arg<Str>(c, "query");
       opt_arg<Str>(c, "playerRoomId");
       co_return unavailable(c);
     })},
    {"zarn_get_item_locations", nullptr, ASYNC({
       arg<Str>(c, "itemName");
       opt_arg<Str>(c, "playerRoomId");
       co_return unavailable(c);
     })},
    {"zarn_search_npcs", nullptr, ASYNC({
       arg<Str>(c, "query");
       opt_arg<Str>(c, "playerRoomId");
       opt_arg<Str>(c, "location");
       co_return unavailable(c);
     })},
    {"zarn_get_npc_items", nullptr, ASYNC({
       arg<Str>(c, "npcId");
       co_return unavailable(c);
     })},
    {"set_zarn_db_path", nullptr, ASYNC({
       arg<Str>(c, "path");
       co_return unavailable(c);
     })},
    {"store_password", nullptr, ASYNC({
       arg<Str>(c, "profileId");
       arg<Str>(c, "password");
       co_return unavailable(c);
     })},
    {"get_password", nullptr, ASYNC({
       arg<Str>(c, "profileId");
       co_return unavailable(c);
     })},
    {"delete_password", nullptr, ASYNC({
       arg<Str>(c, "profileId");
       co_return unavailable(c);
     })},
    {"wiki_search", nullptr, ASYNC({
       arg<Str>(c, "query");
       co_return unavailable(c);
     })},
    {"wiki_fetch_page", nullptr, ASYNC({
       arg<Str>(c, "url");
       co_return unavailable(c);
     })},
    {"wiki_save_page", nullptr, ASYNC({
       arg<Str>(c, "url");
       co_return unavailable(c);
     })},
    {"pick_log_folder", nullptr, ASYNC({ co_return unavailable(c); })},
    {"log_start", nullptr, ASYNC({
       arg<Str>(c, "filename");
       arg<Str>(c, "format");
       arg<Str>(c, "folder");
       arg<Str>(c, "character");
       co_return unavailable(c);
     })},
    {"log_append", nullptr, ASYNC({
       arg<Str>(c, "text");
       co_return unavailable(c);
     })},
    {"log_stop", nullptr, ASYNC({ co_return unavailable(c); })},
    {"list_log_files", nullptr, ASYNC({
       arg<Str>(c, "folder");
       co_return unavailable(c);
     })},
    {"read_log_file", nullptr, ASYNC({
       arg<Str>(c, "path");
       co_return unavailable(c);
     })},
    {"delete_log_file", nullptr, ASYNC({
       arg<Str>(c, "path");
       co_return unavailable(c);
     })},
    {"export_settings", nullptr, ASYNC({
       arg<Str>(c, "destPath");
       co_return unavailable(c);
     })},
    {"import_settings", nullptr, ASYNC({
       arg<Str>(c, "zipPath");
       co_return unavailable(c);
     })},
    {"get_system_fonts", SYNC({ return unavailable(c); }), nullptr},
    {"get_app_version", SYNC({ return answer(std::string(BRIMBLE_VERSION)); }), nullptr},
    {"get_update_info", SYNC({ return answer(c.app.update_info); }), nullptr},
    {"get_changelog", nullptr, ASYNC({ co_return unavailable(c); })},
    {"open_external_url", SYNC({
       arg<Str>(c, "url");
       return unavailable(c);
     }),
     nullptr},
    {"request_notification_permission", SYNC({ return unavailable(c); }), nullptr},
    {"show_notification", SYNC({
       arg<Str>(c, "title");
       arg<Str>(c, "body");
       return unavailable(c);
     }),
     nullptr},
    {"wipe_all_local_data", nullptr, ASYNC({ co_return unavailable(c); })},
    {"http_post_form", nullptr, ASYNC({
       arg<Str>(c, "url");
       using Fields = std::map<Str, Str>;
       arg<Fields>(c, "fields");
       co_return unavailable(c);
     })},
}};

#undef ASYNC
#undef SYNC

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace brimble
