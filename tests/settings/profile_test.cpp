/*
 * Checks how a profile travels between a JSON file under a data folder and the Profile record.
 * Each test works in temporary folders of its own, so no test depends on another. The usual path
 * is to write raw text where profile_path points, read it with get_profile or get_profiles, and
 * compare either the record, the error text or the bytes that save_profile_to_disk writes back.
 * Error texts and key order are compared literally, so a change of wording or field order fails
 * here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/commands.hpp"
#include "settings/profile.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

// Must equal the id inside the full fixture: listing keeps only files named after their inner id,
// and saving takes the file name from that inner id.
const Uuid kFullId = Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301").value();
const Uuid kId = Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();

// The port goes in without quotes, so a caller can pass 1.5 or -1 and get that JSON number. The
// other arguments go in between quotes unescaped and must already be valid inside a JSON string.
// auto_login, character_name and default_layout_id are left out on purpose: a profile must read
// without them.
std::string minimal(const std::string& id, const std::string& name = "P", const std::string& host = "h",
                    const std::string& port = "23") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","host":")" + host + R"(","port":)" + port +
         R"(,"auto_connect":false,"inter_command_delay_ms":0,"triggers":[],"aliases":[],"timers":[],"vitals_triggers":[]})";
}

// Changes the first match only. A text that is not found fails the test but still returns the
// input unchanged; EXPECT is used because ASSERT needs a function that returns void.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(ProfileFiles, FullProfileRoundTripsByteForByte) {
  const std::string golden = fixture("settings/profile_full.json");
  TempDir a, b;
  write_file(settings::profile_path(a.path, kFullId), golden);
  auto p = settings::get_profile(a.path, kFullId);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->triggers.size(), 2u);
  // 4294967295 is 2^32 - 1, the largest u32, so the round trip also shows that the top value is
  // not cut or turned negative.
  EXPECT_EQ(p->timers[0].max_repeat_count, 4294967295u);
  ASSERT_TRUE(settings::save_profile_to_disk(b.path, *p));
  // The path is spelled out rather than taken from profile_path, which pins the folder name and
  // the lower-case, hyphenated file name.
  EXPECT_EQ(read_file(b.path / "profiles" / "3f2504e0-4f89-41d3-9a0c-0305e82c3301.json"), golden);

  // Replies are compact and in the same key order.
  std::string reply = json::to_compact(*p);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // same idiom checks the error prefixes below.
  EXPECT_EQ(reply.rfind(R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","name":"Main — Élodie","host":"mud.ombrelund.example","port":4242,"auto_connect":true,"auto_login":true,"character_name":"Elodie","default_layout_id":null,"inter_command_delay_ms":250,"triggers":[{"id":)", 0), 0u);
  EXPECT_EQ(reply.find('\n'), std::string::npos);
  // The list carries four keys of each profile, not the whole record.
  auto list = settings::get_profiles(a.path);
  ASSERT_TRUE(list);
  EXPECT_EQ(json::to_compact(*list),
            R"([{"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","name":"Main — Élodie","host":"mud.ombrelund.example","port":4242}])");
}

// Pins the edges of what reads. 65535 fits a u16 and 65536 does not. A profile may also be an
// array of exactly 13 values in key order, so 12 and 14 are both refused, each with its own text.
// Unknown keys are skipped even when they hold nested values, while a repeated known key is an
// error.
TEST(ProfileFiles, ReadingTable) {
  const std::string id = kId.str();
  struct Case {
    std::string name, text;
    const char* error;  // nullptr: reads; else a fragment of "Failed to parse profile: …"
  } cases[] = {
      {"port 65535", minimal(id, "P", "h", "65535"), nullptr},
      {"port 65536", minimal(id, "P", "h", "65536"), "invalid value: integer `65536`, expected u16"},
      {"port -1", minimal(id, "P", "h", "-1"), "invalid value: integer `-1`, expected u16"},
      {"port 1.5", minimal(id, "P", "h", "1.5"), "invalid type: floating point `1.5`, expected u16"},
      {"delay -1", replace_once(minimal(id), R"("inter_command_delay_ms":0)", R"("inter_command_delay_ms":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {"13 values", R"([")" + id + R"(","P","h",23,false,true,"c",null,5,[],[],[],[]])", nullptr},
      {"12 values", R"([")" + id + R"(","P","h",23,false,true,"c",null,5,[],[],[]])",
       "invalid length 12, expected struct Profile with 13 elements"},
      {"14 values", R"([")" + id + R"(","P","h",23,false,true,"c",null,5,[],[],[],[],1])",
       "invalid length 14, expected fewer elements in array"},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal(id), "at line 1 column 1"},
      {"not a record", "\"x\"", "expected struct Profile"},
      {"missing host", replace_once(minimal(id), R"("host":"h",)", ""), "missing field `host`"},
      {"port twice", replace_once(minimal(id), R"("port":23)", R"("port":23,"port":24)"), "duplicate field `port`"},
      {"upper-case id without hyphens", minimal("AAAAAAAABBBB4CCC8DDDEEEEEEEEEEEE"), nullptr},
      {"extra key", replace_once(minimal(id), R"("name":"P")", R"("name":"P","colour":{"x":[1]})"), nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no file from an earlier row can be read by mistake.
    TempDir d;
    write_file(settings::profile_path(d.path, kId), c.text);
    auto p = settings::get_profile(d.path, kId);
    if (!c.error) {
      ASSERT_TRUE(p) << p.error();
      continue;
    }
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().rfind("Failed to parse profile: ", 0), 0u) << p.error();
    EXPECT_NE(p.error().find(c.error), std::string::npos) << p.error();
    // Parse errors also carry a position, whatever the cause.
    EXPECT_NE(p.error().find(" at line "), std::string::npos) << p.error();
  }
}

// The id is read in upper case and braces but saved in its plain lower-case form. The unknown key
// is not carried over, and the absent optional fields come out as false or null.
TEST(ProfileFiles, DefaultsAndDroppedKeysOnSave) {
  TempDir d;
  write_file(settings::profile_path(d.path, kId),
      replace_once(minimal("{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}"), R"("name":"P")", R"("name":"P","extra":1)"));
  auto p = settings::get_profile(d.path, kId);
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->auto_login);
  ASSERT_TRUE(settings::save_profile_to_disk(d.path, *p));
  // Whole-file comparison: two-space indent, empty lists as [] on one line, and no line feed after
  // the last brace.
  EXPECT_EQ(read_file(settings::profile_path(d.path, kId)),
            "{\n  \"id\": \"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\",\n  \"name\": \"P\",\n  \"host\": \"h\",\n"
            "  \"port\": 23,\n  \"auto_connect\": false,\n  \"auto_login\": false,\n  \"character_name\": null,\n"
            "  \"default_layout_id\": null,\n  \"inter_command_delay_ms\": 0,\n  \"triggers\": [],\n"
            "  \"aliases\": [],\n  \"timers\": [],\n  \"vitals_triggers\": []\n}");
}

// One record that does not read refuses the whole profile.
TEST(ProfileFiles, RecordRefusalsRefuseTheProfile) {
  // Every row is the good fixture with one edit, so the refusal can come only from that edit. The
  // search texts depend on the fixture's spacing; reformatting it makes replace_once fail.
  const std::string full = fixture("settings/profile_full.json");
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"Highlight without bold", replace_once(full, "\"bold\": true,", ""), "missing field `bold`"},
      {"unknown action type", replace_once(full, R"("type": "SpeakText")", R"("type": "Speak")"),
       "unknown variant `Speak`, expected one of `SendCommand`, `Highlight`, `PlaySound`, `StartTimer`, "
       "`StopTimer`, `LocalMessage`, `SpeakText`, `RunScript`, `ShowNotification`"},
      {"action type in other case", replace_once(full, R"("type": "SpeakText")", R"("type": "speaktext")"),
       "unknown variant `speaktext`"},
      {"duplicate type", replace_once(full, R"("type": "PlaySound",)", R"("type": "PlaySound", "type": "PlaySound",)"),
       "duplicate field `type`"},
      {"timer count -1", replace_once(full, "4294967295", "-1"), "invalid value: integer `-1`, expected u32"},
      {"timer count 1.5", replace_once(full, "4294967295", "1.5"), "invalid type: floating point `1.5`, expected u32"},
      {"timer count 2^32", replace_once(full, "4294967295", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"vitals field in lower case", replace_once(full, R"("field": "HP")", R"("field": "hp")"),
       "unknown variant `hp`, expected one of `HP`, `GP`, `XP`, `Burden`"},
      {"timer without group", replace_once(full, R"("group": "upkeep",)", ""), "missing field `group`"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    write_file(settings::profile_path(d.path, kFullId), c.text);
    auto p = settings::get_profile(d.path, kFullId);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().rfind("Failed to parse profile: ", 0), 0u) << p.error();
    EXPECT_NE(p.error().find(c.error), std::string::npos) << p.error();
    // Left out of the list, silently.
    auto list = settings::get_profiles(d.path);
    // The listing itself still succeeds: one unreadable profile must not hide the others behind an
    // error.
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
  }
}

TEST(ProfileFiles, ListingSkipsWhatIsNotAProfileFile) {
  TempDir d;
  fs::path dir = d.path / "profiles";
  write_file(settings::profile_path(d.path, kId), minimal(kId.str(), "Good", "g.example", "4000"));
  write_file(dir / "broken.json", replace_once(minimal(kId.str()), R"("host":"h",)", ""));
  // This body and the next three read without error, so only the file name can keep them out. The
  // extension is matched in lower case, must come last, and needs something before it.
  write_file(dir / "upper.JSON", minimal(kId.str(), "Upper"));
  write_file(dir / "notes.txt", minimal(kId.str(), "Txt"));
  write_file(dir / ".json", minimal(kId.str(), "Hidden"));
  write_file(dir / "half.json.bak", minimal(kId.str(), "Bak"));
  // A folder passes a check of the extension alone, yet must neither be listed nor make the
  // listing fail.
  fs::create_directories(dir / "x.json");
  auto list = settings::get_profiles(d.path);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(json::to_compact(*list), R"([{"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","name":"Good","host":"g.example","port":4000}])");
}

TEST(ProfileFiles, ListingWithoutOrWithABrokenFolder) {
  TempDir d;
  // No folder yet means no profiles, which is an empty list and not an error.
  auto list = settings::get_profiles(d.path);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(on_disk(d.path / "profiles"));  // not created by listing

  // A plain file where the folder belongs is different from an absent folder: it is reported.
  write_file(d.path / "profiles", "a file");
  list = settings::get_profiles(d.path);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().rfind("Failed to read profiles directory: ", 0), 0u) << list.error();
}

// Saving writes the inner id's own file, so a file named otherwise is left out of the list:
// one id is never listed twice.
TEST(ProfileFiles, InsideIdDiffersFromFileName) {
  TempDir d;
  const Uuid inside = Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  write_file(settings::profile_path(d.path, kId), minimal(inside.str(), "Moved"));
  auto list = settings::get_profiles(d.path);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // Lookup goes by file name, so the inner id finds nothing until the profile has been saved.
  auto p = settings::get_profile(d.path, inside);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().rfind("Failed to read profile: ", 0), 0u) << p.error();
  // Reading by the file's name works although the inner id differs; get_profile does not compare
  // the two.
  auto by_name = settings::get_profile(d.path, kId);
  ASSERT_TRUE(by_name);
  ASSERT_TRUE(settings::save_profile_to_disk(d.path, *by_name));
  EXPECT_TRUE(on_disk(settings::profile_path(d.path, inside)));
  // Saving does not remove the file it was read from. Both now hold the same inner id, and the
  // listing shows just the one named after it.
  EXPECT_TRUE(on_disk(settings::profile_path(d.path, kId)));
  list = settings::get_profiles(d.path);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, inside);
}

TEST(ProfileFiles, SaveAndDelete) {
  TempDir d;
  fs::path data = d.path / "data";
  auto p = json::from_text<Profile>(minimal(kId.str()));
  ASSERT_TRUE(p);
  // The first save makes the folders.
  ASSERT_TRUE(settings::save_profile_to_disk(data, *p));
  EXPECT_TRUE(on_disk(data / "plugins"));
  // One entry exactly: the save leaves no helper file next to the profile.
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "profiles"), fs::directory_iterator()), 1);

  EXPECT_TRUE(settings::delete_profile(data, kId));
  // Deleting twice is an error with a fixed text, distinct from the prefixed one for a delete that
  // fails on something present.
  auto again = settings::delete_profile(data, kId);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Profile not found");

  // This folder also serves the blocked save below, so the failed delete has to leave it standing.
  fs::create_directories(settings::profile_path(data, kId));
  auto folder = settings::delete_profile(data, kId);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("Failed to delete profile: ", 0), 0u) << folder.error();

  auto blocked = settings::save_profile_to_disk(data, *p);  // a folder stands where the file goes
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("Failed to write profile: ", 0), 0u) << blocked.error();
}

TEST(ProfileFiles, ReadFailures) {
  TempDir d;
  auto missing = settings::get_profile(d.path, kId);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to read profile: ", 0), 0u);
  // The byte 0xFF never occurs in UTF-8. Such a file counts as a failure to read, not to parse, so
  // the prefix differs from the one in ReadingTable.
  write_file(settings::profile_path(d.path, kId), "{\"id\":\"\xff\"}");
  auto bad = settings::get_profile(d.path, kId);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Failed to read profile: ", 0), 0u) << bad.error();
}

}  // namespace
