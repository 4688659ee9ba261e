/*
 * Loads stored profiles into a set of engines and checks what changes in memory and on disk. Each
 * test builds its own World over a temporary folder, puts a profile file there, activates it and
 * then inspects the engines, the active profile and the remembered profile id. Running timers are
 * faked by planting handles in the timer engine, which shows what a switch or a save cancels. The
 * callbacks installed by an activation stay in the timer engine and record into the test's
 * vectors, so the order of activations decides which vector gets an event.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "settings/commands.hpp"
#include "settings/settings_file.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

Uuid id(const char* text) { return Uuid::parse(text).value(); }

// kA and kB identify profiles, kHeal and kIdle timers. The expected event payloads spell out
// kHeal's text in full, so a change here has to be repeated there.
const Uuid kA = id("a0000000-0000-4000-8000-000000000001");
const Uuid kB = id("b0000000-0000-4000-8000-000000000002");
const Uuid kHeal = id("11111111-0000-4000-8000-000000000001");
const Uuid kIdle = id("22222222-0000-4000-8000-000000000002");

// The duration is never waited for, because the tests plant their running timers by hand.
Timer timer(const Uuid& tid, const char* name, bool enabled) {
  Timer t;
  t.id = tid;
  t.name = name;
  t.enabled = enabled;
  t.duration_secs = 10;
  return t;
}

// The pattern doubles as the name. Only the regex flag decides whether the engine should compile
// it, since the trigger is enabled either way.
Trigger trigger(const char* tid, const char* pattern, bool regex) {
  Trigger t;
  t.id = id(tid);
  t.name = pattern;
  t.pattern = pattern;
  t.is_regex = regex;
  t.enabled = true;
  return t;
}

Profile profile(const Uuid& pid, const char* name) {
  Profile p;
  p.id = pid;
  p.name = name;
  p.host = "mud.example";
  p.port = 4000;
  return p;
}

// Gives 0 for a file that is not there. Comparing two results tells a replaced file from an
// untouched one, even when the contents are equal; this relies on a save putting a new file in
// place, as overwriting the old one would keep its number.
ino_t inode(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The shared state's fields that activation touches, plus what the two effects received.
struct World {
  TempDir dir;
  AppSettings settings;
  std::optional<Profile> active;
  TriggerEngine triggers;
  AliasEngine aliases;
  TimerEngine timers;
  VitalsEngine vitals;
  // Activation works on this World's own members through ctx, so they must be declared above it,
  // and a World has to stay where it was built.
  settings::ProfileActivation ctx{dir.path, settings, {active, triggers, aliases, timers, vitals}};

  fs::path settings_file() const { return dir.path / "settings.json"; }

  // Writes the file only. The engines are not involved, unlike with settings::save_profile, which
  // is also given the active state.
  void store(const Profile& p) { ASSERT_TRUE(settings::save_profile_to_disk(dir.path, p)); }

  // Activates with effects that record into `events` and `ran`.
  Result<Profile> activate(const Uuid& pid, std::vector<std::string>* events,
                           std::vector<std::vector<TriggerAction>>* ran = nullptr) {
    // The two effects outlive this call, because they are installed as timer callbacks. The
    // vectors passed in must therefore last as long as the World may still report timers; a null
    // pointer drops what would be recorded.
    return settings::load_profile(
        ctx, pid, [ran](std::vector<TriggerAction> a) { if (ran) ran->push_back(std::move(a)); },
        [events](std::string payload) { if (events) events->push_back(std::move(payload)); });
  }

  // Plants a timer as running without starting a task. The handle is shared, so the test can still
  // ask whether it was cancelled after the engine has dropped its entry. The numbers are start
  // time, fire time and repeat count.
  std::shared_ptr<TimerTaskHandle> fake_running(const Uuid& tid, const char* name) {
    auto h = std::make_shared<TimerTaskHandle>();
    timers.running[tid] = RunningTimer{std::make_shared<SharedTimerInfo>(RunningTimerInfo{tid, name, 1, 2, 0}), h};
    return h;
  }
};

TEST(Activation, LoadsEnginesRemembersAndActivates) {
  World w;
  Profile a = profile(kA, "A");
  a.triggers = {trigger("c0000000-0000-4000-8000-000000000001", "(\\w+) hits", true),
                trigger("c0000000-0000-4000-8000-000000000002", "([", true),
                trigger("c0000000-0000-4000-8000-000000000003", "plain", false)};
  Alias al;
  al.id = id("d0000000-0000-4000-8000-000000000001");
  al.pattern = "^l (\\w+)$";
  al.is_regex = true;
  a.aliases = {al};
  a.timers = {timer(kHeal, "Heal", true)};
  VitalsTrigger v;
  v.id = id("e0000000-0000-4000-8000-000000000001");
  a.vitals_triggers = {v};
  w.store(a);

  auto r = w.activate(kA, nullptr);
  // The profile holds a pattern that cannot compile, and activation must succeed all the same: the
  // trigger is kept in the list and only its compiled form is absent.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::to_compact(*r), json::to_compact(a));
  EXPECT_EQ(w.triggers.triggers.size(), 3u);
  EXPECT_EQ(w.triggers.compiled.size(), 1u);  // "([" does not compile; plain patterns are not compiled
  EXPECT_EQ(w.aliases.compiled.size(), 1u);
  EXPECT_EQ(w.timers.timers.size(), 1u);
  EXPECT_EQ(w.vitals.was_met.size(), 1u);
  // A freshly loaded vitals trigger starts as not met.
  EXPECT_FALSE(w.vitals.was_met.at(v.id));
  ASSERT_TRUE(w.active);
  EXPECT_EQ(w.active->id, kA);
  EXPECT_EQ(w.settings.last_profile_id, kA);
  // Read back from the folder, which shows that the id was saved and not just set in memory.
  EXPECT_EQ(settings::load_settings(w.dir.path).last_profile_id, kA);
}

TEST(Activation, MissingProfileChangesNothing) {
  World w;
  w.store(profile(kA, "A"));
  ASSERT_TRUE(w.activate(kA, nullptr));
  // Kept for comparison: a failed activation must leave the very same callbacks installed.
  auto action_cb = w.timers.action_callback;
  auto event_cb = w.timers.event_callback;
  const std::string file_before = read_file(w.settings_file());
  const ino_t inode_before = inode(w.settings_file());

  // Profile B was never stored, so reading it fails before anything is replaced.
  auto r = w.activate(kB, nullptr);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix; the size check below it requires a reason after the
  // prefix.
  EXPECT_EQ(r.error().rfind("Failed to read profile: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("Failed to read profile: ").size());
  ASSERT_TRUE(w.active);
  EXPECT_EQ(w.active->id, kA);
  EXPECT_EQ(w.settings.last_profile_id, kA);
  EXPECT_EQ(w.timers.action_callback, action_cb);
  EXPECT_EQ(w.timers.event_callback, event_cb);
  EXPECT_EQ(read_file(w.settings_file()), file_before);
  EXPECT_EQ(inode(w.settings_file()), inode_before);  // not rewritten either
}

TEST(Activation, SwitchingProfilesStopsTimersTheNewOneLacks) {
  World w;
  Profile a = profile(kA, "A");
  a.timers = {timer(kHeal, "Heal", true), timer(kIdle, "Idle", true)};
  Profile b = profile(kB, "B");
  b.timers = {timer(kIdle, "Idle", true)};
  w.store(a);
  w.store(b);

  std::vector<std::string> events_a, events_b;
  ASSERT_TRUE(w.activate(kA, &events_a));
  auto heal = w.fake_running(kHeal, "Heal");
  auto idle = w.fake_running(kIdle, "Idle");

  // B lacks Heal but has Idle, so only Heal is cancelled and removed. Timers are stopped before
  // the new callbacks go in, which is why the event lands in events_a and events_b stays empty.
  ASSERT_TRUE(w.activate(kB, &events_b));
  EXPECT_TRUE(heal->cancelled());
  EXPECT_FALSE(idle->cancelled());
  EXPECT_EQ(w.timers.running.count(kHeal), 0u);
  EXPECT_EQ(w.timers.running.count(kIdle), 1u);
  // The stop is reported through the callback that was installed when it ran.
  EXPECT_EQ(events_a,
            (std::vector<std::string>{R"({"type":"timer-stopped","id":"11111111-0000-4000-8000-000000000001","name":"Heal"})"}));
  EXPECT_TRUE(events_b.empty());
  EXPECT_EQ(w.active->id, kB);
  EXPECT_EQ(w.settings.last_profile_id, kB);
}

TEST(Activation, SameProfileTwiceRewritesSettingsAndKeepsEnabledTimer) {
  World w;
  Profile a = profile(kA, "A");
  a.timers = {timer(kHeal, "Heal", true)};
  w.store(a);
  std::vector<std::string> first, second;
  ASSERT_TRUE(w.activate(kA, &first));
  auto heal = w.fake_running(kHeal, "Heal");
  auto cb = w.timers.event_callback;
  // Taken after the first activation, which created the file, so a difference later can only come
  // from the second one.
  const ino_t before = inode(w.settings_file());
  ASSERT_TRUE(w.activate(kA, &second));
  EXPECT_NE(inode(w.settings_file()), before);  // written again
  EXPECT_FALSE(heal->cancelled());
  EXPECT_NE(w.timers.event_callback, cb);  // callbacks replaced on every activation
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty());
}

TEST(Activation, SavingTheActiveProfileReloadsTheEngines) {
  World w;
  Profile a = profile(kA, "A");
  a.triggers = {trigger("c0000000-0000-4000-8000-000000000001", "one", true),
                trigger("c0000000-0000-4000-8000-000000000002", "two", true)};
  a.timers = {timer(kHeal, "Heal", true)};
  Profile b = profile(kB, "B");
  w.store(a);
  w.store(b);
  std::vector<std::string> events;
  ASSERT_TRUE(w.activate(kA, &events));
  auto heal = w.fake_running(kHeal, "Heal");
  auto action_cb = w.timers.action_callback;
  const ino_t settings_inode = inode(w.settings_file());

  // Another profile: written, engines untouched.
  Profile b2 = b;
  b2.triggers = {trigger("c0000000-0000-4000-8000-000000000009", "b", true)};
  // B is not the active profile, so this only writes its file; the engines keep A's two triggers.
  ASSERT_TRUE(settings::save_profile(w.dir.path, w.ctx.active, b2));
  EXPECT_EQ(w.triggers.triggers.size(), 2u);
  EXPECT_EQ(w.active->id, kA);
  EXPECT_EQ(settings::get_profile(w.dir.path, kB)->triggers.size(), 1u);

  // The active one, with a trigger fewer and its timer removed.
  Profile a2 = a;
  a2.triggers.pop_back();
  a2.timers.clear();
  // Saving the active profile reloads the engines from the new version. Heal is gone from it, so
  // its running timer is stopped and reported once, through the callback left from the activation.
  ASSERT_TRUE(settings::save_profile(w.dir.path, w.ctx.active, a2));
  EXPECT_EQ(w.triggers.triggers.size(), 1u);
  EXPECT_EQ(w.triggers.compiled.size(), 1u);
  EXPECT_EQ(w.triggers.compiled.count(id("c0000000-0000-4000-8000-000000000002")), 0u);
  EXPECT_EQ(w.active->triggers.size(), 1u);
  EXPECT_TRUE(heal->cancelled());
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(w.timers.action_callback, action_cb);         // callbacks stay
  EXPECT_EQ(inode(w.settings_file()), settings_inode);    // settings untouched

  // A failed save changes nothing in memory.
  fs::remove(settings::profile_path(w.dir.path, kA));
  // A folder at the profile's path makes the write fail.
  fs::create_directories(settings::profile_path(w.dir.path, kA));
  Profile a3 = a2;
  a3.triggers.clear();
  auto r = settings::save_profile(w.dir.path, w.ctx.active, a3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to write profile: ", 0), 0u) << r.error();
  // Still the one trigger of a2 and not the empty list of a3: the file has to be written before
  // memory is changed.
  EXPECT_EQ(w.triggers.triggers.size(), 1u);
  EXPECT_EQ(w.active->triggers.size(), 1u);
}

TEST(Activation, UnwritableSettingsDoNotStopIt) {
  World w;
  w.store(profile(kA, "A"));
  // The settings cannot be saved here, but activation still succeeds and remembers the id in
  // memory.
  fs::create_directories(w.settings_file());  // a folder where the file would go
  auto r = w.activate(kA, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(w.settings.last_profile_id, kA);
  EXPECT_EQ(w.active->id, kA);
}

TEST(Activation, InsideIdIsRemembered) {
  World w;
  write_file(settings::profile_path(w.dir.path, kA),
      json::to_pretty(profile(kB, "moved")));  // file of A holding B's id
  // Asked for A, activation follows the id inside the file, so B becomes both the active and the
  // remembered profile.
  auto r = w.activate(kA, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, kB);
  EXPECT_EQ(w.settings.last_profile_id, kB);
  EXPECT_EQ(w.active->id, kB);
}

TEST(Activation, InstalledCallbacksRunActionsAndEmitEvents) {
  World w;
  w.store(profile(kA, "A"));
  std::vector<std::string> events;
  std::vector<std::vector<TriggerAction>> ran;
  ASSERT_TRUE(w.activate(kA, &events, &ran));
  ASSERT_TRUE(w.timers.action_callback);
  ASSERT_TRUE(w.timers.event_callback);
  (*w.timers.action_callback)({action::SendCommand{"cast heal"}, action::LocalMessage{"done"}});
  // The callback hands over its whole action list in one call: one entry holding two actions, in
  // order.
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(json::to_compact(ran[0]),
            R"([{"type":"SendCommand","command":"cast heal"},{"type":"LocalMessage","message":"done"}])");
  (*w.timers.event_callback)(timer_event::Fired{kHeal, "Heal"});
  (*w.timers.event_callback)(timer_event::Started{RunningTimerInfo{kHeal, "Heal", 1000, 11000, 0}});
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"type":"timer-fired","id":"11111111-0000-4000-8000-000000000001","name":"Heal"})",
                        R"({"type":"timer-started","info":{"id":"11111111-0000-4000-8000-000000000001","name":"Heal","started_at_ms":1000,"fires_at_ms":11000,"repeat_count":0}})"}));

  // An emit that fails loses the event and nothing more.
  ASSERT_TRUE(settings::load_profile(
      w.ctx, kA, nullptr, [](std::string) { throw std::runtime_error("no page"); }));
  EXPECT_NO_THROW((*w.timers.event_callback)(timer_event::Fired{kHeal, "Heal"}));
  // The last activation passed nullptr as the action effect, and calling the installed callback
  // with an empty list must still not throw.
  EXPECT_NO_THROW((*w.timers.action_callback)({}));
}

}  // namespace
