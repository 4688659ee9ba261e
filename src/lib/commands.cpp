/*
 * Holds the bodies of the page's commands in a constant table that the dispatcher searches by
 * name. A body reads its arguments first, then reaches the shared state if it needs it, does the
 * work, and turns the outcome into compact JSON or an error text. Separate locks cover the
 * application state, the plugin storage and the open log. Work passed to on_blocking or on_outside
 * runs on a pool while the body is suspended, and its result comes back to the same body. No body
 * here waits on a pool while it holds the application state lock.
 */
#include "lib/commands.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/app_state.hpp"
#include "lib/actions.hpp"
#include "lib/blocking.hpp"
#include "lib/resources.hpp"
#include "lib/services.hpp"
#include "plugin/community.hpp"
#include "plugin/storage.hpp"
#include "plugin/store.hpp"
#include "settings/archive.hpp"
#include "settings/commands.hpp"
#include "settings/credentials.hpp"
#include "settings/session_log.hpp"
#include "settings/wipe.hpp"
#include "speedwalk/walk.hpp"
#include "telnet/command_pipeline.hpp"
#include "telnet/session.hpp"
#include "zarn/commands.hpp"
#include "zarn/npc_search.hpp"
#include "zarn/path.hpp"
#include "zarn/search.hpp"

namespace brimble {

// The bodies below give this answer when the application handle carries no state, so for "connect"
// the page reads "Command connect is not available yet". They test for it after reading their
// arguments, so a missing or malformed argument is reported first, whether or not there is a
// state. It is an ordinary failed Answer, not an exception: the body must co_return it at once, or
// it would go on to use the absent state.
Answer unavailable(const Call& c) { return fail("Command " + std::string(c.name) + " is not available yet"); }

namespace {

using Json = nlohmann::json;
using Str = std::string;

// Keeps the lock and the state it covers in one object, so a body that names the result holds the
// lock for as long as that name is in scope. Where the lock must end sooner, the body opens an
// inner block: get_settings copies the settings out and builds the JSON after the block, and
// evaluate_simulated_vitals collects the fired actions and runs them after it. Keep the result in
// a named variable, because a discarded temporary would give the lock up at the end of its
// statement.
struct Locked {
  // Owns the hold on the state mutex; its destruction ends the hold. The bodies below never
  // co_await while they have one, because a suspended body would keep every other user of the
  // state waiting for as long as its own wait lasts. The plugin storage and log locks are other
  // mutexes and follow another rule: plugin_storage_set and log_start do keep theirs across a wait
  // on the pool, so that writes to the same store or log stay in order.
  AsyncMutex::Guard guard;
  // Refers to the state inside the application's holder and owns nothing. The reference would
  // still compile after the guard is gone, so anything needed later has to be copied out while the
  // lock is held, as get_settings does. The data folder is the exception: the storage, export and
  // import bodies read it through the holder without this lock.
  AppState& s;
};

// Waits for the state lock and hands it over together with the state. Call it after the arguments
// are read, as the bodies below do, so that a bad argument is refused without queueing for the
// lock. A body that also needs the plugin storage lock takes that one first, as import_settings
// does; taking the two in the opposite order elsewhere could leave two tasks each waiting for the
// other. A body must not call this again, or await something that takes the lock, while it still
// has the first result.
asio::awaitable<Locked> lock_state(Call& c) {
  // The wait suspends this task instead of blocking its thread, so other tasks of the runtime can
  // go on, including the one that has the lock now. Nothing of the state is touched before this
  // line completes. By then it may have changed since the command was sent, so a body should read
  // what it needs afterwards and not rely on anything seen earlier.
  auto g = co_await c.app.state->mutex.lock();
  // The guard is moved, not left in this frame: a guard left here would be destroyed when the
  // coroutine ends, and the caller would get the state with the lock already released. The first
  // "state" is the application's handle on the shared holder, the second the data that the mutex
  // covers. The storage lock, the log, its places and the credentials sit beside that data in the
  // holder, which is why bodies can reach them without coming through here.
  co_return Locked{std::move(g), c.app.state->state};
}

// Gathers the active profile and the four engines that work from it, for the two commands that may
// change the running profile. save_profile passes the bundle on its own, while load_profile puts
// it into a larger context with the data folder and the settings. Both call this with the state
// lock held and use the bundle before the lock goes; it should not be kept beyond that, since it
// is built from parts of the locked state.
settings::ActiveProfile active_of(AppState& s) {
  // The braces fill ActiveProfile by position: the profile, then the trigger, alias, timer and
  // vitals engines. If the order of its members changes, this list has to change with it.
  return {s.active_profile, s.trigger_engine, s.alias_engine, s.timer_engine, s.vitals_engine};
}

// Makes a table entry from a braced body. The lambda captures nothing, which is what lets it
// convert to the plain function pointer the table stores; a body gets everything through the Call.
// The macro is variadic because only parentheses shield commas from the preprocessor: the one in
// std::map<Str, Str> splits the body of http_post_form into two macro arguments, and __VA_ARGS__
// joins them again with the comma. The Call comes by reference, so it must outlive each
// suspension; the dispatcher's task shares ownership of it until the body has answered.
#define ASYNC(...) [](Call & c) -> asio::awaitable<Answer> __VA_ARGS__
// The same wrapping for a body that returns its answer directly. Such a body runs on the UI thread
// before dispatch returns, so it cannot co_await, and therefore cannot take the state lock or use
// a pool; a command that needs either belongs under ASYNC. The return type is spelled out so that
// the lambda fits the table's pointer type whatever its return statements produce.
#define SYNC(...) [](Call & c) -> Answer __VA_ARGS__

// Each entry fills one of its two bodies and leaves the other null; the dispatcher runs the first
// if it is set, otherwise the second. The size must equal the number of entries: one entry too
// many does not compile, but a size too large compiles and adds entries with an empty name and no
// body. Names must be unique, as the search stops at the first match. Within a body, the order of
// the argument reads decides which error the page sees when several are wrong; log_start reads
// inside braces, which evaluate from left to right.
const std::array<Command, 74> kCommands = {{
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
       bool literal = opt_arg<bool>(c, "literal").value_or(false);
       bool hidden = opt_arg<bool>(c, "hidden").value_or(false);
       if (!c.app.state) co_return unavailable(c);
       co_return answer(co_await telnet::send_command(c.app, c.app.state, std::move(command), literal, hidden));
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
       auto saved = settings::save_settings(st.s.settings, st.s.data_dir, std::move(next));
       if (saved) c.app.state->log_places.set_settings_folder(st.s.settings.log_folder);
       co_return answer(saved);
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
             // Runs on a pool thread while the command's body is suspended at its co_await, so
             // both referenced locals stay alive and are not touched from two threads at once. The
             // coroutine itself returns nothing; the result travels through the optional, which
             // starts empty and is filled here before the wait ends, so the dereference after it
             // finds a value. If the read throws instead, the exception comes out of the co_await,
             // the dereference is skipped, and the dispatcher answers with the exception's text.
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
         VitalsKnown& known = st.s.vitals_engine.known;
         known.hp = known.max_hp = known.gp = known.max_gp = true;
         fired = st.s.vitals_engine.evaluate();
       }
       // The runner takes the lock itself.
       for (auto& actions : fired) co_await execute_actions(c.app, std::move(actions));
       co_return answer_null();
     })},
    {"get_plugins", nullptr, ASYNC({
       auto st = co_await lock_state(c);
       co_return answer(scan_plugins(st.s.data_dir));
     })},
    {"get_plugin_file", nullptr, ASYNC({
       auto id = arg<Str>(c, "pluginId");
       auto file = arg<Str>(c, "fileName");
       auto st = co_await lock_state(c);
       co_return answer(read_plugin_file(st.s.data_dir, id, file));
     })},
    {"install_plugin", nullptr, ASYNC({
       auto source = arg<Str>(c, "sourceDir");
       auto st = co_await lock_state(c);
       co_return answer(install_plugin_from_dir(st.s.data_dir, source));
     })},
    {"mark_plugin_load", nullptr, ASYNC({
       auto id = opt_arg<Str>(c, "pluginId");
       auto st = co_await lock_state(c);
       co_return answer(mark_plugin_load(st.s.data_dir, id));
     })},
    {"get_unfinished_plugin_load", nullptr, ASYNC({
       auto st = co_await lock_state(c);
       co_return answer(unfinished_plugin_load(st.s.data_dir));
     })},
    {"uninstall_plugin", nullptr, ASYNC({
       auto id = arg<Str>(c, "pluginId");
       auto st = co_await lock_state(c);
       co_return answer(uninstall_plugin(st.s.data_dir, id));
     })},
    // Under the storage lock, not the state lock: the data folder is set before the state is
    // shared and never changed, so it is read without the lock.
    {"plugin_storage_get", nullptr, ASYNC({
       auto id = arg<Str>(c, "pluginId");
       auto key = arg<Str>(c, "key");
       if (!c.app.state) co_return unavailable(c);
       auto g = co_await c.app.state->plugin_storage.lock();
       co_return load_plugin_storage(c.app.state->state.data_dir, id, key);  // the stored JSON as it is
     })},
    {"plugin_storage_set", nullptr, ASYNC({
       auto id = arg<Str>(c, "pluginId");
       auto key = arg<Str>(c, "key");
       arg<Json>(c, "value");  // the bridge's check: present and JSON
       const json::Node value = *find_arg(c, "value");
       if (!c.app.state) co_return unavailable(c);
       auto g = co_await c.app.state->plugin_storage.lock();
       const std::filesystem::path dir = c.app.state->state.data_dir;
       auto job = [&dir, &id, &key, &value] { return save_plugin_storage(dir, id, key, value); };
       co_return answer(co_await on_blocking(c, job));
     })},
    {"plugin_storage_delete", nullptr, ASYNC({
       auto id = arg<Str>(c, "pluginId");
       auto key = arg<Str>(c, "key");
       if (!c.app.state) co_return unavailable(c);
       auto g = co_await c.app.state->plugin_storage.lock();
       const std::filesystem::path dir = c.app.state->state.data_dir;
       auto job = [&dir, &id, &key] { return delete_plugin_storage(dir, id, key); };
       co_return answer(co_await on_blocking(c, job));
     })},
    {"get_installed_versions", nullptr, ASYNC({
       auto st = co_await lock_state(c);
       co_return answer(installed_versions(st.s.data_dir));
     })},
    {"install_community_plugin", nullptr, ASYNC({
       auto url = arg<Str>(c, "url");
       auto plugin_id = opt_arg<Str>(c, "pluginId");
       if (!c.app.state) co_return unavailable(c);
       co_return answer(
           co_await install_community_plugin(c.app, std::move(url), default_community_config(), std::move(plugin_id)));
     })},
    {"fetch_community_readme", nullptr, ASYNC({
       auto url = arg<Str>(c, "url");
       co_return answer(co_await fetch_community_readme(c.app, std::move(url), default_community_config()));
     })},
    {"zip_plugin", nullptr, ASYNC({
       auto id = arg<Str>(c, "pluginId");
       auto st = co_await lock_state(c);
       auto bytes = zip_plugin_folder(st.s.data_dir, id);
       if (!bytes) co_return fail(bytes.error());
       co_return answer(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
     })},
    {"zarn_lookup_room", nullptr, ASYNC({
       auto id = arg<Str>(c, "roomId");
       co_return co_await zarn::with_map_db<std::optional<ZarnRoom>>(c, [&](auto& db) { return zarn::get_room(db, id); });
     })},
    {"zarn_lookup_room_prefix", nullptr, ASYNC({
       auto prefix = arg<Str>(c, "prefix");
       co_return co_await zarn::with_map_db<std::optional<ZarnRoom>>(
           c, [&](auto& db) { return zarn::get_room_by_prefix(db, prefix); });
     })},
    {"zarn_get_exits", nullptr, ASYNC({
       auto id = arg<Str>(c, "roomId");
       co_return co_await zarn::with_map_db<std::vector<ZarnExit>>(c, [&](auto& db) { return zarn::get_exits(db, id); });
     })},
    {"zarn_get_area", nullptr, ASYNC({
       auto map = arg<std::int64_t>(c, "mapId");
       co_return co_await zarn::with_map_db<std::vector<ZarnRoom>>(
           c, [&](auto& db) { return zarn::get_area_rooms(db, map); });
     })},
    {"zarn_get_area_exits", nullptr, ASYNC({
       auto map = arg<std::int64_t>(c, "mapId");
       co_return co_await zarn::with_map_db<std::vector<ZarnExit>>(
           c, [&](auto& db) { return zarn::get_area_exits(db, map); });
     })},
    {"zarn_search_rooms", nullptr, ASYNC({
       auto query = arg<Str>(c, "query");
       auto player = opt_arg<Str>(c, "playerRoomId");
       co_return co_await zarn::with_map_db<std::vector<ZarnRoom>>(
           c, [&](auto& db) { return zarn::search_rooms(db, query, player); });
     })},
    {"zarn_get_room_info", nullptr, ASYNC({
       auto id = arg<Str>(c, "roomId");
       co_return co_await zarn::with_map_db<std::optional<RoomDetail>>(
           c, [&](auto& db) { return zarn::get_room_detail(db, id); });
     })},
    {"zarn_get_map_image", nullptr, ASYNC({
       auto map = arg<std::int64_t>(c, "mapId");
       co_return co_await zarn::get_map_image(c, map);
     })},
    {"zarn_find_nearest_room", nullptr, ASYNC({
       auto map = arg<std::int64_t>(c, "mapId");
       auto x = arg<std::int64_t>(c, "x");
       auto y = arg<std::int64_t>(c, "y");
       auto radius = arg<std::int64_t>(c, "snapRadius");
       co_return co_await zarn::with_map_db<std::optional<ZarnRoom>>(
           c, [&](auto& db) { return zarn::find_nearest_room(db, map, x, y, radius); });
     })},
    {"zarn_find_path", nullptr, ASYNC({
       auto from = arg<Str>(c, "fromRoomId");
       auto to = arg<Str>(c, "toRoomId");
       co_return co_await zarn::with_map_db<std::optional<std::vector<Str>>>(
           c, [&](auto& db) { return zarn::find_path(db, from, to); });
     })},
    {"zarn_search_items", nullptr, ASYNC({
       auto query = arg<Str>(c, "query");
       auto player = opt_arg<Str>(c, "playerRoomId");
       co_return co_await zarn::with_map_db<std::vector<ZarnItem>>(
           c, [&](auto& db) { return zarn::search_items(db, query, player); });
     })},
    {"zarn_get_item_locations", nullptr, ASYNC({
       auto item = arg<Str>(c, "itemName");
       auto player = opt_arg<Str>(c, "playerRoomId");
       co_return co_await zarn::with_map_db<std::vector<ZarnItemLocation>>(
           c, [&](auto& db) { return zarn::get_item_locations(db, item, player); });
     })},
    {"zarn_search_npcs", nullptr, ASYNC({
       auto query = arg<Str>(c, "query");
       auto player = opt_arg<Str>(c, "playerRoomId");
       auto location = opt_arg<Str>(c, "location");
       co_return co_await zarn::with_map_db<std::vector<ZarnNpc>>(
           c, [&](auto& db) { return zarn::search_npcs(db, query, player, location); });
     })},
    {"zarn_get_npc_items", nullptr, ASYNC({
       auto id = arg<Str>(c, "npcId");
       co_return co_await zarn::with_map_db<std::vector<ZarnNpcItem>>(
           c, [&](auto& db) { return zarn::get_npc_items(db, id); });
     })},
    {"set_zarn_db_path", nullptr, ASYNC({
       auto path = arg<Str>(c, "path");
       co_return co_await zarn::set_zarn_db_path(c, std::move(path));
     })},
    // The store's calls block (files, the keyring on the bus): on the blocking pool, without the
    // state lock. The place is set once at start-up.
    {"store_password", nullptr, ASYNC({
       auto id = arg<Str>(c, "profileId");
       auto password = arg<Str>(c, "password");
       if (!c.app.state) co_return unavailable(c);
       auto job = [&, &place = c.app.state->credentials] { return settings::store_password(place, id, password); };
       auto r = co_await on_blocking(c, job);
       settings::cleanse(password);
       co_return answer(r);
     })},
    {"get_password", nullptr, ASYNC({
       auto id = arg<Str>(c, "profileId");
       if (!c.app.state) co_return unavailable(c);
       auto job = [&, &place = c.app.state->credentials] { return settings::get_password(place, id); };
       co_return answer(co_await on_blocking(c, job));
     })},
    {"delete_password", nullptr, ASYNC({
       auto id = arg<Str>(c, "profileId");
       if (!c.app.state) co_return unavailable(c);
       auto job = [&, &place = c.app.state->credentials] { return settings::delete_password(place, id); };
       co_return answer(co_await on_blocking(c, job));
     })},
    {"wiki_search", nullptr, ASYNC({
       auto query = arg<Str>(c, "query");
       auto job = [&] { return wiki_search(query); };
       co_return answer(co_await on_outside(c, job));
     })},
    {"wiki_fetch_page", nullptr, ASYNC({
       auto url = arg<Str>(c, "url");
       auto job = [&] { return wiki_fetch_page(url); };
       co_return answer(co_await on_outside(c, job));
     })},
    {"wiki_save_page", nullptr, ASYNC({
       auto url = arg<Str>(c, "url");
       auto job = [&] { return wiki_save_page(url); };
       co_return answer(co_await on_outside(c, job));
     })},
    // These closures capture by reference: g++ 12 destroyed a by-value capture of a string twice here.
    {"pick_log_folder", nullptr, ASYNC({
       auto r = co_await settings::pick_log_folder(c.app.shell());
       co_return answer(r);
     })},
    {"log_start", nullptr, ASYNC({
       settings::LogStart a{arg<Str>(c, "filename"), arg<Str>(c, "format"), arg<Str>(c, "folder"),
                            arg<Str>(c, "character")};
       if (!c.app.state) co_return unavailable(c);
       settings::LogStore& log = c.app.state->log;
       auto g = co_await log.mutex.lock();
       settings::LogPlaces* places = &c.app.state->log_places;
       auto job = [&log, &a, places] { return settings::log_start(log.slot(), a, places); };
       auto r = co_await on_blocking(c, job);
       co_return answer(r);
     })},
    {"log_append", nullptr, ASYNC({
       const std::string& text = text_arg(c, "text");
       if (!c.app.state) co_return unavailable(c);
       settings::LogStore& log = c.app.state->log;
       auto g = co_await log.mutex.lock();
       // One writev, on this worker: a hop to the blocking pool per line, with the lock held,
       // would cap the lines per second at the hop's latency.
       co_return answer(settings::log_append(log.slot(), text));
     })},
    {"log_stop", nullptr, ASYNC({
       if (!c.app.state) co_return unavailable(c);
       settings::LogStore& log = c.app.state->log;
       auto g = co_await log.mutex.lock();
       auto job = [&log] { return settings::log_stop(log.slot()); };
       auto r = co_await on_blocking(c, job);
       co_return answer(r);
     })},
    {"list_log_files", nullptr, ASYNC({
       auto folder = arg<Str>(c, "folder");
       auto job = [&folder] { return settings::list_log_files(folder); };
       auto r = co_await on_blocking(c, job);
       co_return answer(r);
     })},
    {"read_log_file", nullptr, ASYNC({
       auto path = arg<Str>(c, "path");
       if (!c.app.state) co_return unavailable(c);
       auto holder = c.app.state;
       auto job = [&path, &holder] { return settings::read_log_file(path, holder->log_places); };
       auto r = co_await on_blocking(c, job);
       co_return answer(r);
     })},
    {"delete_log_file", nullptr, ASYNC({
       auto path = arg<Str>(c, "path");
       if (!c.app.state) co_return unavailable(c);
       auto holder = c.app.state;
       auto job = [&path, &holder] { return settings::delete_log_file(path, holder->log_places); };
       auto r = co_await on_blocking(c, job);
       co_return answer(r);
     })},
    {"export_settings", nullptr, ASYNC({
       auto dest = arg<Str>(c, "destPath");
       if (!c.app.state) co_return unavailable(c);
       // Set before the state is shared and never changed, so read without the lock. The
       // files are read on the blocking pool without it: each is replaced whole by a rename.
       const std::filesystem::path dir = c.app.state->state.data_dir;
       auto job = [&dir, &dest] { return settings::export_settings(dir, dest); };
       auto r = co_await on_blocking(c, job);
       co_return answer(r);
     })},
    {"import_settings", nullptr, ASYNC({
       auto zip = arg<Str>(c, "zipPath");
       if (!c.app.state) co_return unavailable(c);
       // Set before the state is shared and never changed, so read without the lock.
       const std::filesystem::path dir = c.app.state->state.data_dir;
       // The archive decides how long unpacking takes: only the renames run under the lock.
       auto stage = [&dir, &zip] { return settings::stage_import(dir, zip); };
       auto staged = co_await on_blocking(c, stage);
       if (!staged) co_return answer(Result<std::string>(fail(staged.error())));
       // Renames only, a bounded number: on this worker, for no wait on the pool may hold the lock.
       // The storage lock too, so no store write in flight puts back what the import replaced.
       auto stores = co_await c.app.state->plugin_storage.lock();
       auto st = co_await lock_state(c);
       co_return answer(staged->commit());
     })},
    {"get_system_fonts", nullptr, ASYNC({
       // fc-list may take seconds on a cold font cache: never on the UI thread.
       auto job = [] { return get_system_fonts(); };
       co_return answer(co_await on_blocking(c, job));
     })},
    {"get_app_version", SYNC({ return answer(get_app_version()); }), nullptr},
    {"get_update_info", SYNC({ return answer(get_update_info(c.app.update_info)); }), nullptr},
    {"get_changelog", nullptr, ASYNC({
       auto candidates = resource_candidates(default_resource_roots(c.app.shell().resource_dir()), "CHANGELOG.md");
       auto job = [&] { return get_changelog(candidates); };
       co_return answer(co_await on_blocking(c, job));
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
       c.app.shell().notify(title, body);
       return answer(Result<void>());
     }),
     nullptr},
    {"wipe_all_local_data", nullptr, ASYNC({
       Shell& shell = c.app.shell();
       settings::WipeRequest request;
       // The chosen log folder and that of the open log are kept with their logs.
       if (c.app.state) request.keep_logs_in = c.app.state->log_places.folders();
       auto job = [&shell, &request] { return settings::wipe_all_local_data(shell, request); };
       auto wiped = co_await on_blocking(c, job);
       if (!wiped) co_return answer(wiped);
       // The restart ends this process; the caller gets no answer.
       asio::steady_timer never(c.app.runtime(), asio::steady_timer::time_point::max());
       co_await never.async_wait(asio::use_awaitable);
       co_return answer_null();
     })},
    {"http_post_form", nullptr, ASYNC({
       auto url = arg<Str>(c, "url");
       using Fields = std::map<Str, Str>;
       auto fields = arg<Fields>(c, "fields");
       auto job = [&] { return http_post_form(url, fields); };
       co_return answer(co_await on_outside(c, job));
     })},
}};

#undef ASYNC
#undef SYNC

}  // namespace

// Gives the rest of the program its view of the table, which is otherwise private to this file.
// The span copies nothing and points into an array with static lifetime, so the entry pointers
// that find_command returns stay valid while a command's task is still running, long after
// dispatch has returned. The array is const, so reading it needs no lock.
std::span<const Command> command_table() { return kCommands; }

}  // namespace brimble
