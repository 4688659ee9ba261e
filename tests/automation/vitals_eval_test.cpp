// update_vitals and evaluate: values read from "char.vitals" texts, percentages, the five
// comparisons, firing on the change into the condition, and cooldowns.
#include <gtest/gtest.h>

#include <cmath>

#include "../support/test_id.hpp"
#include "base/json.hpp"
#include "vitals/vitals.hpp"

using namespace brimble;

namespace {

using Clock = VitalsEngine::Clock;
using namespace std::chrono_literals;

// The number n ends up in the id, the name and the command "act n", so an expected action can be
// traced back to its trigger. Triggers come out enabled; a test that wants a disabled one has to
// clear the flag before loading it.
VitalsTrigger vt(int n, VitalsField f, Comparison c, double value, bool pct = false, double cooldown = 0) {
  VitalsTrigger t;
  t.id = brimble::testing::test_id(n);
  t.name = "v" + std::to_string(n);
  t.field = f;
  t.comparison = c;
  t.value = value;
  t.is_percentage = pct;
  t.enabled = true;
  t.cooldown_secs = cooldown;
  t.actions = {action::SendCommand{"act " + std::to_string(n)}};
  return t;
}

TEST(VitalsUpdate, ReadsWhatItCanAndKeepsTheRest) {
  VitalsEngine e;
  // Numbers are taken both as JSON numbers and as strings holding one, and "1e3" shows that
  // exponents count: xp becomes 1000.
  e.update_vitals(R"({"hp":"450","maxhp":600,"gp":12,"maxgp":40,"xp":1e3,"burden":7})");
  EXPECT_EQ(json::to_compact(e.state),
            R"({"hp":450.0,"max_hp":600.0,"gp":12.0,"max_gp":40.0,"xp":1000.0,"burden":7.0})");
  // Each text must leave hp at 450: two are no object, one has the key in the wrong case, and the
  // rest hold a value that is no number or a string that is not a number from end to end. Even a
  // leading space is refused.
  const char* unchanged[] = {
      "not json",          "[1,2]",           R"({"hp":" 5"})",   R"({"hp":"5x"})",  R"({"hp":true})",
      R"({"hp":null})",    R"({"HP":5})",     R"({"hp":[5]})",    R"({"hp":{}})",    R"({"hp":""})",
  };
  // One engine runs through the whole list, so a text wrongly accepted also fails the rows after
  // it.
  for (const char* m : unchanged) {
    e.update_vitals(m);
    EXPECT_EQ(e.state.hp, 450) << m;
  }
  // Strings may carry a sign and an exponent, and a negative result is kept as it is: -2.5e1 gives
  // -25.
  e.update_vitals(R"({"gp":"-2.5e1","xp":"+3"})");
  EXPECT_EQ(e.state.gp, -25);
  EXPECT_EQ(e.state.xp, 3);
  EXPECT_EQ(e.state.max_hp, 600) << "absent keys keep their values";
  e.update_vitals(R"({"hp":"NaN","burden":"-Infinity"})");
  // NaN is unequal to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(e.state.hp));
  // JSON has no way to write NaN or infinity, so both come out as null.
  EXPECT_EQ(json::to_compact(e.state), R"({"hp":null,"max_hp":600.0,"gp":-25.0,"max_gp":40.0,"xp":3.0,"burden":null})");
}

// For hp and gp a percentage is the value over its maximum: 50 of 200 and 30 of 120 both make 25.
// With a maximum of 0 the raw value is compared instead, so 10 is below 30 and 50 is not. A NaN on
// either side makes the comparison false, so such a trigger stays quiet.
TEST(VitalsEvaluate, CurrentValuesAndComparisons) {
  struct Case {
    VitalsField field;
    Comparison cmp;
    double value;
    bool pct;
    // Filled in the order hp, max_hp, gp, max_gp, xp, burden.
    VitalsState s;
    bool fires;
  } cases[] = {
      {VitalsField::HP, Comparison::LessThan, 30, true, {10, 0, 0, 0, 0, 0}, true},      // max 0: raw hp
      {VitalsField::HP, Comparison::LessThan, 30, true, {50, 0, 0, 0, 0, 0}, false},
      {VitalsField::HP, Comparison::Equal, 25, true, {50, 200, 0, 0, 0, 0}, true},       // 25 %
      {VitalsField::GP, Comparison::Equal, 25, true, {0, 0, 30, 120, 0, 0}, true},
      {VitalsField::XP, Comparison::Equal, 50, true, {0, 0, 0, 0, 50, 100}, true},       // raw, whatever the flag
      {VitalsField::Burden, Comparison::GreaterThan, 60, true, {0, 0, 0, 0, 0, 61}, true},
      {VitalsField::HP, Comparison::Equal, 100, true, {100, 100, 0, 0, 0, 0}, true},
      {VitalsField::HP, Comparison::Equal, 100, true, {99.99999, 100, 0, 0, 0, 0}, false},
      {VitalsField::HP, Comparison::GreaterThanOrEqual, 5, false, {5, 0, 0, 0, 0, 0}, true},
      {VitalsField::HP, Comparison::GreaterThan, 5, false, {5, 0, 0, 0, 0, 0}, false},
      {VitalsField::HP, Comparison::LessThanOrEqual, 5, false, {5, 0, 0, 0, 0, 0}, true},
      {VitalsField::HP, Comparison::LessThan, 5, false, {5, 0, 0, 0, 0, 0}, false},
      {VitalsField::HP, Comparison::LessThan, std::nan(""), false, {5, 0, 0, 0, 0, 0}, false},
      {VitalsField::HP, Comparison::GreaterThanOrEqual, 0, true, {std::nan(""), 10, 0, 0, 0, 0}, false},
  };
  for (auto& c : cases) {
    // A new engine for each row, because a trigger fires only on the change into its condition and
    // would remember the row before.
    VitalsEngine e;
    e.load({vt(1, c.field, c.cmp, c.value, c.pct)});
    e.state = c.s;
    // Setting the state directly goes round update_vitals, so the six values have to be marked as
    // reported by hand; a trigger on an unreported value does not fire.
    e.known = {true, true, true, true, true, true};
    EXPECT_EQ(e.evaluate().size(), c.fires ? 1u : 0u) << static_cast<int>(c.field) << " " << c.value;
  }
}

TEST(VitalsEvaluate, FiresOnTheChangeIntoTheCondition) {
  VitalsEngine e;
  VitalsTrigger off = vt(2, VitalsField::HP, Comparison::LessThan, 30);
  off.enabled = false;
  // The disabled trigger watches the same condition as the first, so every expected size of 1
  // below also shows that it stays out.
  e.load({vt(1, VitalsField::HP, Comparison::LessThan, 30), off});
  // All calls share one instant: with no cooldown, time plays no part in what fires.
  auto t0 = Clock::now();
  EXPECT_TRUE(e.update_vitals("garbage", t0).empty()) << "no hp reported yet: nothing is below 30";
  EXPECT_TRUE(e.update_vitals(R"({"gp":1})", t0).empty());
  EXPECT_EQ(e.update_vitals(R"({"hp":10})", t0).size(), 1u);
  EXPECT_TRUE(e.update_vitals(R"({"hp":10})", t0).empty()) << "still holding";
  // Leaving the condition is what arms the trigger again for the next line.
  EXPECT_TRUE(e.update_vitals(R"({"hp":50})", t0).empty());
  auto again = e.update_vitals(R"({"hp":10})", t0);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(json::to_compact(again[0]), R"([{"type":"SendCommand","command":"act 1"}])");
  EXPECT_FALSE(e.was_met.at(off.id)) << "a disabled trigger's state is untouched";
  // Loading the same triggers again must keep what was met before. hp is still 10 here, so a
  // cleared memory would make the empty update below fire.
  e.load(e.triggers);
  EXPECT_TRUE(e.update_vitals("{}", t0).empty()) << "a save does not fire a condition that still holds";
  // A percentage needs its maximum as well.
  VitalsEngine pct;
  // Compared raw, 20 would be below 30, so the first update shows that a missing maximum holds the
  // trigger back. With a maximum of 50, hp 20 is 40 % and hp 10 is 20 %, which fires.
  pct.load({vt(3, VitalsField::HP, Comparison::LessThan, 30, true)});
  EXPECT_TRUE(pct.update_vitals(R"({"hp":20})", t0).empty()) << "20 of an unknown maximum";
  EXPECT_TRUE(pct.update_vitals(R"({"maxhp":50})", t0).empty()) << "40 %";
  EXPECT_EQ(pct.update_vitals(R"({"hp":10})", t0).size(), 1u);
}

TEST(VitalsEvaluate, Cooldown) {
  VitalsEngine e;
  e.load({vt(1, VitalsField::HP, Comparison::LessThan, 30, false, 10)});
  // Times are passed in as offsets from t0, so the test never has to sleep.
  auto t0 = Clock::now();
  EXPECT_EQ(e.update_vitals(R"({"hp":10})", t0).size(), 1u);
  EXPECT_TRUE(e.update_vitals(R"({"hp":50})", t0 + 2s).empty());
  // The change happens 4 s after the firing, inside the 10 s, and is used up without firing.
  EXPECT_TRUE(e.update_vitals(R"({"hp":10})", t0 + 4s).empty()) << "within the cooldown";
  // The cooldown is over by now, but hp has stayed at 10 and there is no new change.
  EXPECT_TRUE(e.update_vitals(R"({"hp":10})", t0 + 12s).empty()) << "not made up later";
  EXPECT_TRUE(e.update_vitals(R"({"hp":50})", t0 + 13s).empty());
  EXPECT_EQ(e.update_vitals(R"({"hp":10})", t0 + 14s).size(), 1u);
  EXPECT_TRUE(e.update_vitals(R"({"hp":50})", t0 + 15s).empty());
  e.load(e.triggers);
  // The last firing was at 14 s. This is a real change into the condition, so only a firing time
  // kept across the load can hold it back.
  EXPECT_TRUE(e.update_vitals(R"({"hp":10})", t0 + 16s).empty()) << "a save keeps the cooldown";
}

}  // namespace
