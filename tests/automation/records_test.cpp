/*
 * Pins the JSON form of the action, trigger, alias, timer and vitals records, comparing text and
 * error messages exactly, so a change in key order, number format or wording fails here. Most
 * checks use one of two helpers: one parses a record and writes it back, which exposes defaults
 * and key order, and the other returns the reason a text was refused. Small builders supply a
 * valid record, which a test then extends or cuts so that a single difference decides the outcome.
 * Trigger results, timer events and the vitals state are only written, not read back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "alias/alias.hpp"
#include "timer/timer.hpp"
#include "trigger/trigger.hpp"
#include "vitals/vitals.hpp"

using namespace brimble;

namespace {

// The lower-case form without braces, which is also how ids are written back. Its length of 36
// characters matters to the test that replaces it by position.
const char* kId = "0b6e2d7c-1f3a-4e5b-8c9d-0a1b2c3d4e5f";

// Parses the text as T and writes the result back. A failed parse returns the error text instead,
// so an unexpected refusal shows its reason in the failed comparison.
template <class T>
std::string reread(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? json::to_compact(*r) : "error: " + r.error();
}

// The message without its position.
template <class T>
std::string refusal(std::string_view text) {
  // If the marker is not found, rfind gives npos and substr keeps the whole message. The search
  // runs from the end, so only the last " at line " is cut off.
  auto r = json::from_text<T>(text);
  if (r) return "<accepted>";
  auto at = r.error().rfind(" at line ");
  return r.error().substr(0, at);
}

// Keys may come in any order but are written in a fixed one, with the type first. Keys the chosen
// variant does not have are dropped, even when another variant uses them. A colour that is left
// out reads as null and is then written out as null.
TEST(ActionRecord, WrittenFormsAndTolerantReading) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"highlight_entire_line":true,"italic":false,"bold":true,"bg":null,"fg":"red","type":"Highlight"})",
       R"({"type":"Highlight","fg":"red","bg":null,"bold":true,"italic":false,"highlight_entire_line":true})"},
      {R"({"type":"Highlight","bg":null,"bold":false,"italic":true,"highlight_entire_line":false})",
       R"({"type":"Highlight","fg":null,"bg":null,"bold":false,"italic":true,"highlight_entire_line":false})"},
      {R"({"type":"SendCommand","command":"kill $1","extra":1,"message":"other variant's key"})",
       R"({"type":"SendCommand","command":"kill $1"})"},
      {R"({"type":"PlaySound","path":""})", R"({"type":"PlaySound","path":""})"},
      {R"({"type":"StartTimer","timer_name":"Heal"})", R"({"type":"StartTimer","timer_name":"Heal"})"},
      {R"({"type":"StopTimer","timer_name":"Heal"})", R"({"type":"StopTimer","timer_name":"Heal"})"},
      {R"({"type":"LocalMessage","message":"hi"})", R"({"type":"LocalMessage","message":"hi"})"},
      {R"({"type":"SpeakText","text":"hi"})", R"({"type":"SpeakText","text":"hi"})"},
      {R"({"type":"RunScript","function_name":"f"})", R"({"type":"RunScript","function_name":"f"})"},
      {R"({"body":"b","type":"ShowNotification","title":"t"})", R"({"type":"ShowNotification","title":"t","body":"b"})"},
      // The positional form: the variant's name, then its values in key order.
      {R"(["Highlight","red",null,true,false,true])",
       R"({"type":"Highlight","fg":"red","bg":null,"bold":true,"italic":false,"highlight_entire_line":true})"},
      {R"(["ShowNotification","t","b"])", R"({"type":"ShowNotification","title":"t","body":"b"})"},
  };
  for (auto& c : cases) EXPECT_EQ(reread<TriggerAction>(c.in), c.out) << c.in;
}

// In the positional form the lengths in the messages do not count the variant's name: a lone
// "SendCommand" has length 0, and with two values after it the length is 2. Variant names are
// case-sensitive. A repeated key is refused even when both values are the same, as the doubled
// type shows.
TEST(ActionRecord, Refusals) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {R"({"command":"x"})", "missing field `type`"},
      {R"({"type":"Shout","text":"x"})",
       "unknown variant `Shout`, expected one of `SendCommand`, `Highlight`, `PlaySound`, `StartTimer`, "
       "`StopTimer`, `LocalMessage`, `SpeakText`, `RunScript`, `ShowNotification`"},
      {R"({"type":"sendcommand","command":"x"})", "unknown variant `sendcommand`, expected one of `SendCommand`, "
       "`Highlight`, `PlaySound`, `StartTimer`, `StopTimer`, `LocalMessage`, `SpeakText`, `RunScript`, `ShowNotification`"},
      {R"({"type":"SendCommand","type":"SendCommand","command":"x"})", "duplicate field `type`"},
      {R"({"type":"SendCommand","command":"x","command":"y"})", "duplicate field `command`"},
      {R"({"type":"Highlight","fg":"red","italic":false,"highlight_entire_line":true})", "missing field `bold`"},
      {R"({"type":"Highlight","bold":1,"italic":false,"highlight_entire_line":true})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"SendCommand","command":null})", "invalid type: null, expected a string"},
      {R"({"type":"ShowNotification","title":"t"})", "missing field `body`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum TriggerAction"},
      {"null", "invalid type: null, expected internally tagged enum TriggerAction"},
      {R"(["SendCommand"])", "invalid length 0, expected struct SendCommand with 1 element"},
      {R"(["SendCommand","a","b"])", "invalid length 2, expected fewer elements in array"},
      {R"(["Highlight","red",null,true,false])", "invalid length 4, expected struct Highlight with 5 elements"},
  };
  for (auto& c : cases) EXPECT_EQ(refusal<TriggerAction>(c.in), c.message) << c.in;
}

// The tail goes in just before the closing brace, so it must be empty or begin with a comma. It
// can add color_match, which is left out here, or repeat a key that is already present to provoke
// a duplicate.
std::string trigger_json(const std::string& tail) {
  return std::string(R"({"id":")") + kId +
         R"(","name":"n","pattern":"p","is_regex":false,"group":"","enabled":true,"sort_order":0,"actions":[],)"
         R"("response_delay_enabled":false,"response_delay_min_ms":0,"response_delay_max_ms":0)" + tail + "}";
}

TEST(TriggerRecord, FormsAndRefusals) {
  const std::string plain = std::string(R"({"id":")") + kId +
                            R"(","name":"n","pattern":"p","is_regex":false,"group":"","enabled":true,"sort_order":0,"actions":[],"response_delay_enabled":false,"response_delay_min_ms":0,"response_delay_max_ms":0,"color_match":null})";
  EXPECT_EQ(reread<Trigger>(trigger_json("")), plain);
  EXPECT_EQ(reread<Trigger>(trigger_json(R"(,"color_match":null)")), plain);
  // Taking 5 characters off the expected text removes the final "null}", so the replacement has to
  // bring both the colour object and the brace that closes the record. A colour missing from the
  // object is written as null.
  EXPECT_EQ(reread<Trigger>(trigger_json(R"(,"color_match":{"fg":"#FF0000"})")),
            plain.substr(0, plain.size() - 5) + R"({"fg":"#FF0000","bg":null}})");
  EXPECT_EQ(reread<Trigger>(trigger_json(R"(,"color_match":{})")),
            plain.substr(0, plain.size() - 5) + R"({"fg":null,"bg":null}})");
  // Upper-case id in braces is written back plain.
  std::string upper = trigger_json("");
  // Position 7 is just past the opening brace, the id key, its colon and the opening quote. The 36
  // characters of the plain id give way to 38, braces included.
  upper.replace(7, 36, "{0B6E2D7C-1F3A-4E5B-8C9D-0A1B2C3D4E5F}");
  EXPECT_EQ(reread<Trigger>(upper), plain);

  // Positional: 11 or 12 values.
  const std::string eleven = std::string(R"([")") + kId + R"(","n","p",false,"",true,0,[],false,0,0)";
  // color_match is the last value and the only one that may be left out, so 11 values read the
  // same as 12 with a null at the end.
  EXPECT_EQ(reread<Trigger>(eleven + "]"), plain);
  EXPECT_EQ(reread<Trigger>(eleven + ",null]"), plain);
  // With 10 values a required one is missing. The message still names the full 12, not the minimum
  // of 11.
  EXPECT_EQ(refusal<Trigger>(std::string(R"([")") + kId + R"(","n","p",false,"",true,0,[],false,0])"),
            "invalid length 10, expected struct Trigger with 12 elements");
  EXPECT_EQ(refusal<Trigger>(eleven + ",null,1]"), "invalid length 13, expected fewer elements in array");

  EXPECT_EQ(refusal<Trigger>(trigger_json(R"(,"sort_order":1)")), "duplicate field `sort_order`");
  std::string no_group = trigger_json("");
  // The 11 characters are the key, the colon, the empty string and the comma after it, so what
  // remains is valid JSON and the refusal is about the field, not the syntax.
  no_group.erase(no_group.find(R"("group":"",)"), 11);
  EXPECT_EQ(refusal<Trigger>(no_group), "missing field `group`");
  std::string big_sort = trigger_json("");
  // 2147483648 is one more than the largest 32-bit signed integer, so it must be refused rather
  // than wrapped round to a negative number.
  big_sort.replace(big_sort.find(R"("sort_order":0)"), 14, R"("sort_order":2147483648)");
  EXPECT_EQ(refusal<Trigger>(big_sort), "invalid value: integer `2147483648`, expected i32");
}

TEST(TriggerRecord, ResultWritten) {
  // The initialiser gives no matched_at, yet the field is written as 0, between the matched text
  // and the actions.
  TriggerResult r{Uuid::parse(kId).value(), "Troll", "troll hits you", {action::SendCommand{"kill troll"}}, true, 5, 9};
  EXPECT_EQ(json::to_compact(std::vector<TriggerResult>{r}),
            std::string(R"([{"trigger_id":")") + kId +
                R"(","trigger_name":"Troll","matched_text":"troll hits you","matched_at":0,"actions":[{"type":"SendCommand","command":"kill troll"}],"response_delay_enabled":true,"response_delay_min_ms":5,"response_delay_max_ms":9}])");
}

TEST(AliasRecord, FormsAndRefusals) {
  const std::string written = std::string(R"({"id":")") + kId +
                              R"(","name":"kb","pattern":"kb","is_regex":false,"expansion":"kill bandits","group":"g","enabled":true,"sort_order":-1})";
  EXPECT_EQ(reread<Alias>(written), written);
  // The eight values follow the key order of the object form, so both forms must give the same
  // text. Nothing in an alias is optional by position: seven values are refused just below.
  EXPECT_EQ(reread<Alias>(std::string(R"([")") + kId + R"(","kb","kb",false,"kill bandits","g",true,-1])"), written);
  EXPECT_EQ(refusal<Alias>(std::string(R"([")") + kId + R"(","kb","kb",false,"kill bandits","g",true])"),
            "invalid length 7, expected struct Alias with 8 elements");
  std::string no_exp = written;
  // Removes 27 characters, the whole entry with its trailing comma, to keep the rest valid JSON.
  no_exp.erase(no_exp.find(R"("expansion":"kill bandits",)"), 27);
  EXPECT_EQ(refusal<Alias>(no_exp), "missing field `expansion`");
  // Only the start of the message is compared, since the rest depends on what is wrong with the
  // id. The bad id is reported although the other fields are missing too.
  EXPECT_EQ(refusal<Alias>(R"({"id":"kb"})").rfind("UUID parsing failed", 0), 0u);
}

// The count is pasted in as raw JSON, so a caller can pass "null" or "1.5" as easily as a number.
// The three warning fields that have defaults (actions, message and sound) are left out, and a
// tail starting with a comma can add them.
std::string timer_json(const std::string& count, const std::string& tail = "") {
  return std::string(R"({"id":")") + kId +
         R"(","name":"Heal","group":"","enabled":true,"sort_order":0,"duration_secs":10,"is_random_duration":false,)"
         R"("min_duration_secs":0,"max_duration_secs":0.5,"is_repeating":true,"max_repeat_count":)" + count +
         R"(,"auto_start_on_connect":false,"actions":[],"warning_enabled":false,"warning_offset_secs":3)" + tail + "}";
}

TEST(TimerRecord, DefaultsAndFloats) {
  // Durations given as whole numbers come back as floats, 10 as 10.0, while the repeat count stays
  // an integer. The missing warning fields come back as an empty list, an empty string and null.
  EXPECT_EQ(reread<Timer>(timer_json("3")),
            std::string(R"({"id":")") + kId +
                R"(","name":"Heal","group":"","enabled":true,"sort_order":0,"duration_secs":10.0,"is_random_duration":false,"min_duration_secs":0.0,"max_duration_secs":0.5,"is_repeating":true,"max_repeat_count":3,"auto_start_on_connect":false,"actions":[],"warning_enabled":false,"warning_offset_secs":3.0,"warning_actions":[],"warning_message":"","warning_sound":null})");
  // 4294967295 is the largest 32-bit unsigned value and must still be accepted; one more is
  // refused in the next test.
  auto t = json::from_text<Timer>(timer_json("4294967295", R"(,"warning_sound":"bell.ogg","warning_message":"soon")"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->max_repeat_count, 4294967295u);
  EXPECT_EQ(t->warning_sound, "bell.ogg");
  EXPECT_EQ(t->warning_message, "soon");
  EXPECT_TRUE(json::from_text<Timer>(timer_json("0", R"(,"warning_sound":null)")));
}

// A default covers a missing key, not a null one: warning_message and warning_actions may be left
// out but not set to null, unlike warning_sound. The count must be a whole number from 0 to
// 4294967295.
TEST(TimerRecord, Refusals) {
  struct Case {
    std::string in;
    const char* message;
  } cases[] = {
      {timer_json("-1"), "invalid value: integer `-1`, expected u32"},
      {timer_json("1.5"), "invalid type: floating point `1.5`, expected u32"},
      {timer_json("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {timer_json("null"), "invalid type: null, expected u32"},
      {timer_json("1", R"(,"warning_message":null)"), "invalid type: null, expected a string"},
      {timer_json("1", R"(,"warning_actions":null)"), "invalid type: null, expected a sequence"},
      {timer_json("1", R"(,"group":"again")"), "duplicate field `group`"},
      {[] {
         std::string s = timer_json("1");
         return s.erase(s.find(R"("group":"",)"), 11);
       }(),
       "missing field `group`"},
      {[] {
         std::string s = timer_json("1");
         // The leading quote in the search keeps it from matching inside the min and max duration
         // keys. The 18 characters replaced are the key, the colon and the number 10.
         auto at = s.find(R"("duration_secs":10)");
         return s.replace(at, 18, R"("duration_secs":null)");
       }(),
       "invalid type: null, expected f64"},
  };
  for (auto& c : cases) EXPECT_EQ(refusal<Timer>(c.in), c.message) << c.in;
}

TEST(TimerRecord, EventsWritten) {
  Uuid id = Uuid::parse(kId).value();
  // A started event nests its details under "info", while the other three carry id and name next
  // to the type.
  std::vector<TimerEvent> events = {timer_event::Started{RunningTimerInfo{id, "Heal", 1700000000000, 1700000010000, 0}},
                                    timer_event::Warning{id, "Heal"}, timer_event::Fired{id, "Heal"},
                                    timer_event::Stopped{id, "Heal"}};
  std::string i = std::string(R"("id":")") + kId + R"(","name":"Heal")";
  EXPECT_EQ(json::to_compact(events),
            R"([{"type":"timer-started","info":{)" + i +
                R"(,"started_at_ms":1700000000000,"fires_at_ms":1700000010000,"repeat_count":0}},)"
                R"({"type":"timer-warning",)" + i + R"(},{"type":"timer-fired",)" + i + R"(},{"type":"timer-stopped",)" + i + "}]");
}

std::string vitals_json(const char* field, const char* cmp) {
  return std::string(R"({"id":")") + kId + R"(","name":"Low","field":")" + field + R"(","comparison":")" + cmp +
         R"(","value":30,"is_percentage":true,"enabled":true,"actions":[{"type":"SendCommand","command":"quaff"}],"cooldown_secs":0})";
}

TEST(VitalsRecord, FormsAndRefusals) {
  // The value 30 and the cooldown 0 are given as integers and come back as 30.0 and 0.0.
  EXPECT_EQ(reread<VitalsTrigger>(vitals_json("HP", "LessThan")),
            std::string(R"({"id":")") + kId +
                R"(","name":"Low","field":"HP","comparison":"LessThan","value":30.0,"is_percentage":true,"enabled":true,"actions":[{"type":"SendCommand","command":"quaff"}],"cooldown_secs":0.0})");
  // Runs through all 20 pairs of field and comparison, so a name that stops being read is reported
  // with the pair it failed in.
  for (const char* f : {"HP", "GP", "XP", "Burden"})
    for (const char* c : {"GreaterThanOrEqual", "LessThanOrEqual", "GreaterThan", "LessThan", "Equal"})
      EXPECT_EQ(refusal<VitalsTrigger>(vitals_json(f, c)), "<accepted>") << f << " " << c;
  EXPECT_EQ(refusal<VitalsTrigger>(vitals_json("hp", "LessThan")),
            "unknown variant `hp`, expected one of `HP`, `GP`, `XP`, `Burden`");
  EXPECT_EQ(refusal<VitalsTrigger>(vitals_json("HP", "Less")),
            "unknown variant `Less`, expected one of `GreaterThanOrEqual`, `LessThanOrEqual`, `GreaterThan`, "
            "`LessThan`, `Equal`");
  std::string no_cooldown = vitals_json("HP", "Equal");
  // The 18 characters start with the comma before the key, because this is the last entry and a
  // comma left behind would make the JSON itself invalid.
  no_cooldown.replace(no_cooldown.find(R"(,"cooldown_secs":0)"), 18, "");
  EXPECT_EQ(refusal<VitalsTrigger>(no_cooldown), "missing field `cooldown_secs`");
}

TEST(VitalsRecord, StateWritten) {
  VitalsState s;
  EXPECT_EQ(json::to_compact(s), R"({"hp":0.0,"max_hp":0.0,"gp":0.0,"max_gp":0.0,"xp":0.0,"burden":0.0})");
  s.hp = 450;
  // JSON has no notation for NaN or infinity, so both must be written as null; the finite 450
  // beside them keeps its float form.
  s.max_hp = std::nan("");
  s.burden = HUGE_VAL;
  EXPECT_EQ(json::to_compact(s), R"({"hp":450.0,"max_hp":null,"gp":0.0,"max_gp":0.0,"xp":0.0,"burden":null})");
}

}  // namespace
