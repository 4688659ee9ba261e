#include "lib/commands.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/app_state.hpp"
#include "lib/actions.hpp"
#include "lib/resources.hpp"
#include "lib/services.hpp"
#include "settings/commands.hpp"
#include "speedwalk/walk.hpp"
#include "telnet/command_pipeline.hpp"
#include "telnet/session.hpp"

namespace brimble {

Answer unavailable(const Call& c) { return fail("Command " + std::string(c.name) + " is not available yet"); }

namespace {

using Json = nlohmann::json;
using Str = std::string;

struct Locked {
  AsyncMutex::Guard guard;
  AppState& s;
};

asio::awaitable<Locked> lock_state(Call& c) {
  auto g = co_await c.app.state->mutex.lock();
  co_return Locked{std::move(g), c.app.state->state};
}

// Runs `f` on the blocking pool and resumes the calling task with its result.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_blocking(Call& c, F f) {
  using R = std::invoke_result_t<F>;
  auto r = co_await asio::co_spawn(
      c.app.blocking(), [f = std::move(f)]() -> asio::awaitable<std::optional<R>> { co_return f(); },
      asio::use_awaitable);
  co_return std::move(*r);
}

settings::ActiveProfile active_of(AppState& s) {
  return {s.active_profile, s.trigger_engine, s.alias_engine, s.timer_engine, s.vitals_engine};
}

#define ASYNC(...) [](Call & c) -> asio::awaitable<Answer> __VA_ARGS__
#define SYNC(...) [](Call & c) -> Answer __VA_ARGS__

const std::array<Command, 72> kCommands = {{
    {"connect", nullptr, ASYNC({
       auto host = arg<Str>(c, "host");
       auto port = arg<std::uint16_t>(c, "port");
       if (!c.app.state) co_return unavailable(c);
       co_return answer(co_await telnet::connect_session(c.app, c.app.state, std::move(host), port));
     })},
    {"disconnect", nullptr, ASYNC({
       if (!c.app.state) co_return unavailable(c);
       co_await telnet::disconnect_session(c.app, c.app.state);
       co_return answer_null();
     })},
    {"send_command", nullptr, ASYNC({
       auto command = arg<Str>(c, "command");
       if (!c.app.state) co_return unavailable(c);
       co_return answer(co_await telnet::send_command(c.app, c.app.state, std::move(command)));
     })},
    {"resend_gmcp_registration", nullptr, ASYNC({
       if (!c.app.state) co_return unavailable(c);
       co_return answer(co_await telnet::resend_registration(c.app.state));
     })},
    {"preview_alias", SYNC({
       auto alias = arg<Alias>(c, "aliasDef");
       auto input = arg<Str>(c, "input");
       return answer(preview_alias(std::move(alias), input));
     }),
     nullptr},
    {"get_profiles", nullptr, ASYNC({
       auto st = co_await lock_state(c);
       co_return answer(settings::get_profiles(st.s.data_dir));
     })},
    {"get_profile", nullptr, ASYNC({
       auto id = arg<Uuid>(c, "id");
       auto st = co_await lock_state(c);
       co_return answer(settings::get_profile(st.s.data_dir, id));
     })},
    {"save_profile", nullptr, ASYNC({
       auto profile = arg<Profile>(c, "profile");
       auto st = co_await lock_state(c);
       auto active = active_of(st.s);
       co_return answer(settings::save_profile(st.s.data_dir, active, std::move(profile)));
     })},
    {"delete_profile", nullptr, ASYNC({
       auto id = arg<Uuid>(c, "id");
       auto st = co_await lock_state(c);
       co_return answer(settings::delete_profile(st.s.data_dir, id));
     })},
    {"load_profile", nullptr, ASYNC({
       auto id = arg<Uuid>(c, "id");
       auto st = co_await lock_state(c);
       settings::ProfileActivation ctx{st.s.data_dir, st.s.settings, active_of(st.s)};
       Shell& shell = c.app.shell();
       co_return answer(settings::load_profile(
           ctx, id, run_actions_for(c.app), [&shell](std::string payload) { shell.emit("timer-event", std::move(payload)); }));
     })},
    {"get_settings", nullptr, ASYNC({
       AppSettings copy;
       {
         auto st = co_await lock_state(c);
         copy = settings::get_settings(st.s.settings);
       }
       co_return answer(copy);
     })},
    {"save_settings", nullptr, ASYNC({
       auto next = arg<AppSettings>(c, "newSettings");
       auto st = co_await lock_state(c);
       co_return answer(settings::save_settings(st.s.settings, st.s.data_dir, std::move(next)));
     })},
    {"start_timer", nullptr, ASYNC({
       auto id = arg<Uuid>(c, "id");
       auto st = co_await lock_state(c);
       st.s.timer_engine.start_timer(id);
       co_return answer_null();
     })},
    {"stop_timer", nullptr, ASYNC({
       auto id = arg<Uuid>(c, "id");
       auto st = co_await lock_state(c);
       st.s.timer_engine.stop_timer(id);
       co_return answer_null();
     })},
    {"stop_all_timers", nullptr, ASYNC({
       auto st = co_await lock_state(c);
       st.s.timer_engine.stop_all();
       co_return answer_null();
     })},
    {"get_running_timers", nullptr, ASYNC({
       auto st = co_await lock_state(c);
       co_return answer(st.s.timer_engine.running_timers());
     })},
    {"read_sound_file", nullptr, ASYNC({
       auto path = arg<Str>(c, "path");
       // On the blocking pool. Captures by reference only: g++ 12 destroys the captures of
       // a lambda handed to co_spawn inside a coroutine twice.
       std::optional<Result<std::string>> read;
       auto job = asio::co_spawn(
           c.app.blocking(), [&read, &path]() -> asio::awaitable<void> {
             read.emplace(read_sound_file(path));
             co_return;
           },
           asio::use_awaitable);
       co_await std::move(job);
       co_return answer(*read);
     })},
    {"speedwalk", nullptr, ASYNC({
       auto path = arg<Str>(c, "path");
       if (!c.app.state) co_return unavailable(c);
       co_return answer(co_await start_speedwalk(c.app, c.app.state, std::move(path)));
     })},
    {"speedwalk_path", nullptr, ASYNC({
       auto directions = arg<std::vector<Str>>(c, "directions");
       if (!c.app.state) co_return unavailable(c);
       co_return answer(co_await speedwalk_path(c.app, c.app.state, std::move(directions)));
     })},
    {"speedwalk_cancel_cmd", nullptr, ASYNC({
       if (!c.app.state) co_return unavailable(c);
       co_await speedwalk_cancel(c.app.state);
       co_return answer_null();
     })},
    {"get_vitals", nullptr, ASYNC({
       auto st = co_await lock_state(c);
       co_return answer(st.s.vitals_engine.state);
     })},
    {"evaluate_simulated_vitals", nullptr, ASYNC({
       auto hp = arg<double>(c, "hp");
       auto max_hp = arg<double>(c, "maxHp");
       auto gp = arg<double>(c, "gp");
       auto max_gp = arg<double>(c, "maxGp");
       std::vector<std::vector<TriggerAction>> fired;
       {
         auto st = co_await lock_state(c);
         VitalsState& v = st.s.vitals_engine.state;
         v.hp = hp;
         v.max_hp = max_hp;
         v.gp = gp;
         v.max_gp = max_gp;
         fired = st.s.vitals_engine.evaluate();
       }
       // The runner takes the lock itself.
       for (auto& actions : fired) co_await execute_actions(c.app, std::move(actions));
       co_return answer_null();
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
       auto id = arg<Str>(c, "profileId");
       auto password = arg<Str>(c, "password");
       auto st = co_await lock_state(c);
       co_return answer(settings::store_password(st.s.data_dir, id, password));
     })},
    {"get_password", nullptr, ASYNC({
       auto id = arg<Str>(c, "profileId");
       auto st = co_await lock_state(c);
       co_return answer(settings::get_password(st.s.data_dir, id));
     })},
    {"delete_password", nullptr, ASYNC({
       auto id = arg<Str>(c, "profileId");
       auto st = co_await lock_state(c);
       co_return answer(settings::delete_password(st.s.data_dir, id));
     })},
    {"wiki_search", nullptr, ASYNC({
       auto query = arg<Str>(c, "query");
       co_return answer(co_await on_blocking(c, [query] { return wiki_search(query); }));
     })},
    {"wiki_fetch_page", nullptr, ASYNC({
       auto url = arg<Str>(c, "url");
       co_return answer(co_await on_blocking(c, [url] { return wiki_fetch_page(url); }));
     })},
    {"wiki_save_page", nullptr, ASYNC({
       auto url = arg<Str>(c, "url");
       co_return answer(co_await on_blocking(c, [url] { return wiki_save_page(url); }));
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
    {"get_system_fonts", SYNC({ return answer(get_system_fonts()); }), nullptr},
    {"get_app_version", SYNC({ return answer(get_app_version()); }), nullptr},
    {"get_update_info", SYNC({ return answer(get_update_info(c.app.update_info)); }), nullptr},
    {"get_changelog", nullptr, ASYNC({
       auto candidates = resource_candidates(default_resource_roots(c.app.shell().resource_dir()), "CHANGELOG.md");
       co_return answer(co_await on_blocking(c, [candidates] { return get_changelog(candidates); }));
     })},
    {"open_external_url", SYNC({
       auto url = arg<Str>(c, "url");
       return answer(open_external_url(url));
     }),
     nullptr},
    {"request_notification_permission", SYNC({ return answer(request_notification_permission()); }), nullptr},
    {"show_notification", SYNC({
       auto title = arg<Str>(c, "title");
       auto body = arg<Str>(c, "body");
       return answer(show_notification(title, body));
     }),
     nullptr},
    {"wipe_all_local_data", nullptr, ASYNC({ co_return unavailable(c); })},
    {"http_post_form", nullptr, ASYNC({
       auto url = arg<Str>(c, "url");
       using Fields = std::map<Str, Str>;
       auto fields = arg<Fields>(c, "fields");
       co_return answer(co_await on_blocking(c, [url, fields] { return http_post_form(url, fields); }));
     })},
}};

#undef ASYNC
#undef SYNC

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace brimble
