/*
 * Exercises the regex wrapper and the trigger, alias, timer and vitals engines through their
 * public members, without starting a real timer task. The load tests share one pattern: a list of
 * records goes in, then the state keyed by record id (compiled patterns, running entries, met
 * flags) is compared with what should survive. Timer tests place entries in the running map by
 * hand and watch two results, the cancel flag on each handle and the events written as JSON.
 */
#include <gtest/gtest.h>

#include "../support/test_id.hpp"
#include "alias/alias.hpp"
#include "timer/timer.hpp"
#include "trigger/regex.hpp"
#include "trigger/trigger.hpp"
#include "vitals/vitals.hpp"

using namespace brimble;

namespace {

using brimble::testing::test_id;

using Span = std::pair<std::size_t, std::size_t>;

TEST(Regex, DialectAndGroups) {
  auto hits = Regex::compile("(\\w+) hits you");
  ASSERT_TRUE(hits);
  auto m = hits->search("The troll hits you");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 2u);
  // Spans are half-open byte offsets into the searched text. "The " takes bytes 0 to 3, so the
  // match starts at 4 and its 14 bytes end before 18. Index 0 is the whole match and groups follow
  // from 1.
  EXPECT_EQ((*m)[0], Span(4, 18));
  EXPECT_EQ((*m)[1], Span(4, 9));

  auto alt = Regex::compile("(a)|(b)");
  auto mb = alt->search("xb");
  ASSERT_TRUE(mb);
  EXPECT_EQ((*mb)[1], std::nullopt);  // took no part
  EXPECT_EQ((*mb)[2], Span(1, 2));

  // Only whether a match exists is checked here, not where it lies. In the second row the negative
  // look-ahead finds "thief" from the start of the text, so the later "gold" cannot rescue the
  // match. In the third both look-aheads start at the same place, so the order of the two words
  // does not matter.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"^(?!.*(?:thief)).*(?:gold)", "you see gold", true},  // look-ahead, as the wizard builds it
      {"^(?!.*(?:thief)).*(?:gold)", "a thief takes your gold", false},
      {"^(?=.*sword)(?=.*shield)", "a shield and a sword", true},
      {"^\\w+$", "\xC3\x89lodie", true},  // \w follows Unicode
      {"^.$", "\xC3\xA9", true},          // "." is one character, not one byte
      {"\\bcaf\xC3\xA9\\b", "un caf\xC3\xA9 noir", true},
      {"^\\d+$", "\xD9\xA3", true},       // Arabic-Indic digit three
      {"gold$", "gold\n", false},         // "$" only at the very end
      {"(?m)gold$", "gold\nmore", true},
      {"troll", "Troll", false},          // case-sensitive by default
      {"(?i)troll", "TROLL", true},
      {"a{1,8}?b", "xaaab", true},
      {"(?:ab)+", "xabab", true},
  };
  for (auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->search(c.text).has_value(), c.match) << c.pattern << " on " << c.text;
  }
  // An unclosed group, an unclosed class, a range with its bounds reversed, and a byte that is not
  // valid UTF-8. Each has to come back as a failed compile.
  for (const char* bad : {"(", "[a", "a{2,1}", "\xFF"}) EXPECT_FALSE(Regex::compile(bad)) << bad;
}

Trigger make_trigger(int n, const char* pattern, bool regex, bool enabled = true) {
  Trigger t;
  t.id = test_id(n);
  t.pattern = pattern;
  t.is_regex = regex;
  t.enabled = enabled;
  return t;
}

TEST(TriggerEngine, LoadCompilesByIdAndDropsWhatDoesNotCompile) {
  TriggerEngine e;
  EXPECT_TRUE(e.triggers.empty());
  EXPECT_TRUE(e.compiled.empty());
  // Trigger 2 has a broken pattern and so gets no entry. Trigger 3 would be just as broken as a
  // regex, but it is plain text and is not compiled at all. That leaves ids 1 and 4.
  e.load({make_trigger(1, "(\\w+) hits", true), make_trigger(2, "([", true), make_trigger(3, "plain (text", false),
          make_trigger(4, "off", true, false)});
  EXPECT_EQ(e.triggers.size(), 4u);  // list kept whole, in order
  EXPECT_EQ(e.triggers[1].pattern, "([");
  EXPECT_EQ(e.compiled.size(), 2u);
  EXPECT_TRUE(e.compiled.count(test_id(1)));
  EXPECT_TRUE(e.compiled.count(test_id(4)));  // disabled triggers are compiled too

  // Same id twice: the later one that compiles serves both; a later failure keeps the earlier.
  e.load({make_trigger(5, "first", true), make_trigger(5, "second", true), make_trigger(6, "six", true), make_trigger(6, "(", true)});
  EXPECT_EQ(e.compiled.size(), 2u);
  EXPECT_FALSE(e.compiled.count(test_id(1)));  // earlier patterns dropped
  EXPECT_TRUE(e.compiled.at(test_id(5)).search("second"));
  EXPECT_FALSE(e.compiled.at(test_id(5)).search("first"));
  EXPECT_TRUE(e.compiled.at(test_id(6)).search("six"));

  e.load({});
  EXPECT_TRUE(e.triggers.empty());
  EXPECT_TRUE(e.compiled.empty());
}

TEST(AliasEngine, LoadCompilesByIdAndDropsWhatDoesNotCompile) {
  auto alias = [](int n, const char* pattern, bool regex) {
    Alias a;
    a.id = test_id(n);
    a.pattern = pattern;
    a.is_regex = regex;
    return a;
  };
  AliasEngine e;
  // Of the three only the first gets an entry: the second is plain text and the third is an
  // unfinished named group.
  e.load({alias(1, "^l (\\w+)$", true), alias(2, "kb", false), alias(3, "(?<name", true)});
  EXPECT_EQ(e.aliases.size(), 3u);
  ASSERT_EQ(e.compiled.size(), 1u);
  auto m = e.compiled.at(test_id(1)).search("l ring");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], Span(2, 6));
  // A reload replaces the compiled map, so the entry for id 1 must not outlive its alias.
  e.load({alias(2, "kb", false)});
  EXPECT_TRUE(e.compiled.empty());
}

// Holds an engine whose events are collected as compact JSON text, in the order they are raised,
// so that tests can compare them as plain strings.
struct TimerFixture : ::testing::Test {
  TimerEngine e;
  std::vector<std::string> events;

  void SetUp() override {
    e.event_callback = std::make_shared<const TimerEngine::EventCallback>(
        [this](TimerEvent ev) { events.push_back(json::to_compact(ev)); });
  }
  // Registers a running entry without any task behind it. The handle is shared with the map, so a
  // test can still ask whether it was cancelled after the engine has erased the entry.
  std::shared_ptr<TimerTaskHandle> run(int n, const char* name) {
    auto h = std::make_shared<TimerTaskHandle>();
    e.running[test_id(n)] = RunningTimer{std::make_shared<SharedTimerInfo>(RunningTimerInfo{test_id(n), name, 0, 0, 0}), h};
    return h;
  }
  static Timer timer(int n, bool enabled) {
    Timer t;
    t.id = test_id(n);
    t.name = "t" + std::to_string(n);
    t.enabled = enabled;
    return t;
  }
  std::string stopped(int n, const char* name) {
    return R"({"type":"timer-stopped","id":")" + test_id(n).str() + R"(","name":")" + name + "\"}";
  }
};

TEST_F(TimerFixture, StartsEmpty) {
  TimerEngine fresh;
  EXPECT_TRUE(fresh.timers.empty());
  EXPECT_TRUE(fresh.running.empty());
  EXPECT_FALSE(fresh.action_callback);
  EXPECT_FALSE(fresh.event_callback);
  fresh.stop_all();  // nothing to do, no callback needed
  fresh.stop_timer(test_id(1));
}

TEST_F(TimerFixture, StopTimer) {
  auto h = run(1, "Heal");
  auto other = run(2, "Idle");
  e.stop_timer(test_id(9));  // not running: nothing
  EXPECT_TRUE(events.empty());
  e.stop_timer(test_id(1));
  EXPECT_TRUE(h->cancelled());
  EXPECT_FALSE(other->cancelled());
  EXPECT_EQ(e.running.count(test_id(1)), 0u);
  EXPECT_EQ(events, std::vector<std::string>{stopped(1, "Heal")});
  e.stop_timer(test_id(1));  // already gone
  EXPECT_EQ(events.size(), 1u);

  // Without an event callback the entry still goes.
  e.event_callback.reset();
  // Losing the callback must silence only the event; the handle is still cancelled and the entry
  // erased.
  e.stop_timer(test_id(2));
  EXPECT_TRUE(other->cancelled());
  EXPECT_TRUE(e.running.empty());
}

TEST_F(TimerFixture, StopAllStopsEveryEntryOnce) {
  auto a = run(1, "a");
  auto b = run(2, "b");
  auto c = run(3, "c");
  c->cancel();  // an entry whose task already ended still counts
  e.stop_all();
  EXPECT_TRUE(e.running.empty());
  EXPECT_TRUE(a->cancelled() && b->cancelled());
  // Both lists are sorted because the order in which entries are stopped is not part of the check;
  // what counts is one event for each entry.
  std::sort(events.begin(), events.end());
  std::vector<std::string> want = {stopped(1, "a"), stopped(2, "b"), stopped(3, "c")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(events, want);
}

TEST_F(TimerFixture, LoadStopsWhatIsGone) {
  e.timers = {timer(1, true), timer(2, true), timer(3, true)};
  auto kept = run(1, "kept");
  auto disabled = run(2, "disabled");
  auto gone = run(3, "gone");
  // Timer 1 stays, 2 is now disabled, 3 is missing and 4 is new. Only 3 is stopped, and 4 is not
  // started by loading even though it is enabled, hence two running entries below.
  e.load({timer(1, true), timer(2, false), timer(4, true)});
  EXPECT_FALSE(kept->cancelled());
  EXPECT_FALSE(disabled->cancelled()) << "a disabled timer may still run, as a StartTimer action starts it";
  EXPECT_TRUE(gone->cancelled());
  EXPECT_EQ(e.running.size(), 2u);
  // The entry was started as "kept" while the saved timer is called "t1", so load has to rename
  // the running info in place. The stopped timer's event below still carries its running name,
  // "gone".
  EXPECT_EQ(e.running.at(test_id(1)).info->snapshot().name, e.timers[0].name) << "named as saved";
  ASSERT_EQ(e.timers.size(), 3u);
  EXPECT_EQ(e.timers[2].id, test_id(4));
  EXPECT_EQ(events, std::vector<std::string>{stopped(3, "gone")});
}

TEST(TimerTaskHandle, WakesOnceAlsoWhenCancelledFirst) {
  int woken = 0;
  TimerTaskHandle h;
  h.on_cancel([&] { ++woken; });
  h.cancel();
  h.cancel();
  EXPECT_EQ(woken, 1);
  TimerTaskHandle late;
  late.cancel();
  late.on_cancel([&] { ++woken; });  // installed after the cancel: called at once
  EXPECT_EQ(woken, 2);
}

TEST(VitalsEngine, NewAndLoad) {
  VitalsEngine e;
  EXPECT_TRUE(e.triggers.empty());
  EXPECT_TRUE(e.was_met.empty());
  EXPECT_TRUE(e.last_fired.empty());
  EXPECT_EQ(json::to_compact(e.state), R"({"hp":0.0,"max_hp":0.0,"gp":0.0,"max_gp":0.0,"xp":0.0,"burden":0.0})");

  e.state.hp = 42;
  e.was_met[test_id(9)] = true;
  e.was_met[test_id(1)] = true;
  // Ids 1 and 9 both have a time, but only id 1 is in the list loaded next. Id 2 gains a met flag
  // set to false and no time, which is why the sizes below are 1 and 2.
  e.last_fired[test_id(1)] = e.last_fired[test_id(9)] = VitalsEngine::Clock::now();
  VitalsTrigger on, off;
  on.id = test_id(1);
  on.enabled = true;
  off.id = test_id(2);
  e.load({on, off});
  EXPECT_EQ(e.triggers.size(), 2u);
  // Entries of triggers gone are dropped; a kept trigger keeps its own, a new one is not met.
  EXPECT_EQ(e.last_fired.size(), 1u);
  EXPECT_EQ(e.last_fired.count(test_id(1)), 1u);
  EXPECT_EQ(e.was_met.size(), 2u);
  EXPECT_TRUE(e.was_met.at(test_id(1)));
  EXPECT_FALSE(e.was_met.at(test_id(2)));
  EXPECT_EQ(e.state.hp, 42);  // values survive a reload
}

}  // namespace
