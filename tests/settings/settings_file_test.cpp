/*
 * Takes the settings record through parsing, loading from a data folder, saving and reading back,
 * mostly by comparing whole JSON texts, so a changed member order, default or number format shows
 * as a mismatch. Tests that touch the disk build their own temporary folder and pass it
 * explicitly, so none relies on what another left behind. A save takes two records, the one held
 * in memory and the one sent by the page, and the tests follow both. Where a save is refused, the
 * held record and the folder are checked together, because a change in just one would leave them
 * out of step.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/commands.hpp"
#include "settings/settings_file.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

// Read during static initialisation, before gtest runs anything, so a bad read cannot be reported
// here. DefaultRecordGolden asserts that it is not empty before comparing with it.
const std::string kDefaultCompact = fixture("settings/default_settings.compact.json");

// The default record in the positional form, `n` elements long (extra ones null).
std::string positional(int n) {
  // The first three values are fixed, so an `n` below 3 still gives three elements. positional(5)
  // gives [null,0,150,null,null]; from n = 15 on, the element at index 14 is an empty list and not
  // null.
  std::string body = "null,0,150";
  for (int i = 3; i < n; ++i) body += (i == 14) ? ",[]" : ",null";
  return "[" + body + "]";
}

// Bare names in sorted order, because directory_iterator promises no order and the results are
// compared with literal lists. The iterator throws if the folder does not exist, which fails the
// test.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Full paths, so that a caller can read the contents of what was kept aside. rfind with position 0
// can match only at the start of the name, which makes it a prefix test; what follows the prefix
// is left open.
std::vector<fs::path> aside_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) out.push_back(e.path());
  return out;
}

TEST(SettingsFile, DefaultRecordGolden) {
  ASSERT_FALSE(kDefaultCompact.empty());
  EXPECT_EQ(json::to_compact(AppSettings{}), kDefaultCompact);

  TempDir d;
  fs::path data = d.path / "never-made";
  // The folder does not exist, so this also shows that a first start without any file gives the
  // same record as a default-constructed AppSettings.
  AppSettings loaded = settings::load_settings(data);
  EXPECT_EQ(json::to_compact(settings::get_settings(loaded)), kDefaultCompact);
  EXPECT_FALSE(on_disk(data));  // reading creates nothing
}

TEST(SettingsFile, FirstSaveGolden) {
  TempDir d;
  fs::path data = d.path / "data";
  // Nothing has been saved yet, so the held record starts from defaults, and the save below has to
  // create the data folder as well as the file.
  AppSettings mem = settings::load_settings(data);
  // As the page sends it: members out of order, upper-case id, a key that is no field.
  auto incoming = json::from_text<AppSettings>(R"({
    "panel_shadows": false, "command_echo_color": "#888888", "log_folder": "/home/a \"b\"/logs",
    "log_format": "html", "log_enabled": true, "disabled_plugins": ["builtin-search"],
    "game_font_size": 14, "ui_scale": 1.25, "line_height": 1.4,
    "keybindings": {"search.open": "Ctrl+F", "palette.open": "Ctrl+K"},
    "layout": {"zones": {"right": {}, "left": ["builtin-chat"]}, "hiddenPanels": []},
    "theme": "midnight", "speedwalk_delay_ms": 150, "inter_command_delay_ms": 0,
    "last_profile_id": "{5B0C4D1E-8F2A-4C3B-9D6E-7A1B2C3D4E5F}"})");
  ASSERT_TRUE(incoming) << incoming.error();
  // A save takes this field from the held record and not from the incoming one. Without the copy,
  // the written file would have null here and not the id from the text above.
  mem.last_profile_id = incoming->last_profile_id;  // as the activation of that profile left it

  auto r = settings::save_settings(mem, data, *incoming);
  ASSERT_TRUE(r) << r.error();
  const std::string golden = fixture("settings/first_save.json");
  // The same golden text is expected three times: in the file's bytes, in the held record and
  // after a fresh load. This covers the dropped unknown key, the fixed member order and the
  // lower-level escapes in one comparison.
  EXPECT_EQ(read_file(data / "settings.json"), golden);
  // The save creates both subfolders too, and leaves no temporary or kept-aside file next to the
  // result.
  EXPECT_EQ(entries(data), (std::vector<fs::path>{"plugins", "profiles", "settings.json"}));
  EXPECT_EQ(json::to_pretty(mem), golden);  // memory holds the new record
  EXPECT_EQ(json::to_pretty(settings::load_settings(data)), golden);
}

// The reader is lenient in certain ways: upper-case, unhyphenated and urn:uuid: ids come back in
// lower case with hyphens, unknown keys are skipped even when repeated, and key case matters, so
// "Theme" leaves theme null. Inside a map a repeated key keeps its last value, so
// {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}, whereas a repeated field of the record itself makes
// the file unusable, as the next test shows.
TEST(SettingsFile, ReaderAcceptsAsThePageAndOldFilesWriteThem) {
  struct Case {
    const char* text;
    const char* check;  // a compact fragment the read record must produce
  } cases[] = {
      {R"({"inter_command_delay_ms": 5, "speedwalk_delay_ms": 300})",
       R"("inter_command_delay_ms":5,"speedwalk_delay_ms":300,"theme":null)"},
      {"[null,0,150]", R"({"last_profile_id":null,"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"theme":null)"},
      {R"(["5b0c4d1e8f2a4c3b9d6e7a1b2c3d4e5f",0,150,"dusk"])", R"("last_profile_id":"5b0c4d1e-8f2a-4c3b-9d6e-7a1b2c3d4e5f","inter_command_delay_ms":0,"speedwalk_delay_ms":150,"theme":"dusk")"},
      {R"({"last_profile_id":"urn:uuid:5b0c4d1e-8f2a-4c3b-9d6e-7A1B2C3D4E5F","inter_command_delay_ms":0,"speedwalk_delay_ms":1})",
       R"("last_profile_id":"5b0c4d1e-8f2a-4c3b-9d6e-7a1b2c3d4e5f")"},
      {R"({"Theme":"x","inter_command_delay_ms":0,"speedwalk_delay_ms":150,"zz":1,"zz":[2]})", R"("theme":null)"},
      {R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"ui_scale":2,"game_font_size":null})",
       R"("ui_scale":2.0,"game_font_size":null)"},
      {R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"custom_layouts":{"b":1,"a":2,"b":3}})",
       R"("custom_layouts":{"a":2,"b":3})"},
      {" \t\r\n{\"inter_command_delay_ms\":0,\"speedwalk_delay_ms\":150} \n\t\r", R"("speedwalk_delay_ms":150)"},
  };
  // Only a fragment is searched for, so each case pins the members it is about and stays valid
  // when others change. The failure message prints the input and the full record read.
  for (auto& c : cases) {
    TempDir d;
    write_file(d.path / "settings.json", c.text);
    std::string got = json::to_compact(settings::load_settings(d.path));
    EXPECT_NE(got.find(c.check), std::string::npos) << c.text << "\n" << got;
  }
}

// Files that do not load: defaults in memory, the file untouched, and kept aside at the first save.
TEST(SettingsFile, UnusableFilesGiveDefaultsAndAreKeptAside) {
  // The record's own braces count as one level, so 128 nested arrays make 129 levels, one past
  // what the reader takes.
  std::string deep = R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"layout":)" + std::string(128, '[') +
                     std::string(128, ']') + "}";
  // With 127 arrays the total is 128 levels, the deepest that still loads.
  std::string deep_ok = R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"layout":)" +
                        std::string(127, '[') + std::string(127, ']') + "}";
  // The text is a std::string because one case has a NUL byte inside, where a C string would end.
  // Its length of 25 is 12 characters, the NUL and 12 more; cut at the NUL it would be a valid
  // three-element record and would load.
  struct Case {
    std::string name, text;
  } cases[] = {
      {"missing delay", R"({"inter_command_delay_ms":0})"},
      {"empty", ""},
      {"null", "null"},
      {"trailing text", R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150}x)"},
      {"byte-order mark", "\xEF\xBB\xBF{\"inter_command_delay_ms\":0,\"speedwalk_delay_ms\":150}"},
      {"depth 129", deep},
      {"duplicate key", R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"inter_command_delay_ms":1})"},
      {"not UTF-8", "{\"inter_command_delay_ms\":0,\"speedwalk_delay_ms\":150,\"theme\":\"\xff\"}"},
      {"fractional delay", R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150.5})"},
      {"negative delay", R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":-1})"},
      {"null list", R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"disabled_plugins":null})"},
      {"theme a number", R"({"inter_command_delay_ms":0,"speedwalk_delay_ms":150,"theme":5})"},
      {"bad id", R"({"last_profile_id":"abc","inter_command_delay_ms":0,"speedwalk_delay_ms":150})"},
      {"short array", "[null,0]"},
      {"29 elements", positional(29)},
      {"text after a NUL byte", std::string("[null,0,150]\0[null,0,150]", 25)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    fs::path file = d.path / "settings.json";
    write_file(file, c.text);
    AppSettings mem = settings::load_settings(d.path);
    EXPECT_EQ(json::to_compact(mem), kDefaultCompact);
    // Loading must not touch the unusable file. It stays in place byte for byte until a save is
    // about to replace it, so a start without any save loses nothing.
    EXPECT_EQ(read_file(file), c.text);
    EXPECT_TRUE(aside_files(d.path).empty());

    // A value that differs from the default, so the reload below can tell the saved record from
    // defaults given for another unreadable file.
    mem.theme = "dusk";
    ASSERT_TRUE(settings::save_settings_to_disk(d.path, mem));
    auto aside = aside_files(d.path);
    ASSERT_EQ(aside.size(), 1u);
    // The kept copy holds the exact bytes of the unusable file, including the empty one, so a
    // person can still recover settings from it.
    EXPECT_EQ(read_file(aside[0]), c.text);
    EXPECT_EQ(json::to_compact(settings::load_settings(d.path)), json::to_compact(mem));
    // The next save replaces a file that loads: nothing more is kept aside.
    ASSERT_TRUE(settings::save_settings_to_disk(d.path, mem));
    EXPECT_EQ(aside_files(d.path).size(), 1u);
  }
  // One level less than the limit loads.
  TempDir d;
  // Same shape as the "depth 129" case but one array fewer. A present layout shows that the file
  // was really read, since the default record has none.
  write_file(d.path / "settings.json", deep_ok);
  EXPECT_TRUE(settings::load_settings(d.path).layout.has_value());
}

// What the writer accepts is what the next start can read: a free-form value one level
// too deep is refused and neither the file nor memory changes.
TEST(SettingsFile, SaveRefusesWhatTheReaderWouldRefuse) {
  TempDir d;
  AppSettings mem;
  mem.theme = "before";
  // A good file has to exist first; otherwise an unchanged file could not be told from one that
  // was never written.
  ASSERT_TRUE(settings::save_settings_to_disk(d.path, mem));
  const std::string on_file = read_file(d.path / "settings.json");
  // Builds `depth` arrays inside each other with the innermost empty, so nested(2) is [[]].
  auto nested = [](int depth) { return nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']')); };

  AppSettings next = mem;
  next.theme = "after";
  next.layout = nested(128);  // 129 levels with the record around it
  auto r = settings::save_settings(mem, d.path, next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write settings: recursion limit exceeded");
  // The held record must keep its old theme although the new one was fine by itself: a save is
  // taken as a whole or not at all.
  EXPECT_EQ(*mem.theme, "before");
  EXPECT_EQ(read_file(d.path / "settings.json"), on_file);

  // One level fewer gives 127 plus the record, 128 in all. The save now passes, and the reload
  // proves that the reader's limit and the writer's limit meet at the same depth.
  next.layout = nested(127);
  ASSERT_TRUE(settings::save_settings(mem, d.path, next));
  EXPECT_EQ(json::to_compact(settings::load_settings(d.path)), json::to_compact(next));
}

// Profile activation and the map choice set these two fields; a page record read before
// either change carries the old values, which must not come back.
TEST(SettingsFile, SaveKeepsTheFieldsOnlyTheBackendSets) {
  const Uuid id = Uuid::parse("5b0c4d1e-8f2a-4c3b-9d6e-7a1b2c3d4e5f").value();
  const Uuid other = Uuid::parse("a0000000-0000-4000-8000-000000000001").value();
  // "held" is what memory has before the save, "sent" is what the page's record carries. The held
  // value must win in each case, even when it is nullopt and the page sends one.
  struct Case {
    const char* name;
    std::optional<Uuid> held_id, sent_id;
    std::optional<std::string> held_path, sent_path;
  } cases[] = {
      {"stale record from before both changes", id, std::nullopt, "/maps/new.db", std::nullopt},
      {"record naming other values", id, other, "/maps/new.db", "/maps/old.db"},
      {"backend holds none", std::nullopt, other, std::nullopt, "/maps/old.db"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    AppSettings mem;
    mem.last_profile_id = c.held_id;
    mem.zarn_db_path = c.held_path;
    AppSettings next;
    next.theme = "after";
    next.last_profile_id = c.sent_id;
    next.zarn_db_path = c.sent_path;
    ASSERT_TRUE(settings::save_settings(mem, d.path, next));
    // Shows that the rest of the sent record was taken over, so the two fields were not kept
    // merely because the whole save was ignored.
    EXPECT_EQ(mem.theme, "after");
    // The braced list copies the held record and a fresh load, so memory and file are both checked
    // against the held values.
    for (const AppSettings& s : {mem, settings::load_settings(d.path)}) {
      EXPECT_EQ(s.last_profile_id, c.held_id);
      EXPECT_EQ(s.zarn_db_path, c.held_path);
    }
  }
}

// Checks both ends of the accepted range: 3 and 28 elements load, 2 and 29 do not. Three elements
// are enough because the rest take their defaults, which is why the short form equals the default
// record.
TEST(SettingsFile, PositionalFormLengths) {
  EXPECT_TRUE(json::from_text<AppSettings>(positional(28)));
  EXPECT_EQ(json::to_compact(json::from_text<AppSettings>(positional(3)).value()), kDefaultCompact);
  auto r = json::from_text<AppSettings>("[null,0]");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("expected struct AppSettings with 28 elements"), std::string::npos) << r.error();
  EXPECT_FALSE(json::from_text<AppSettings>(positional(29)));
  // Text that is neither an object nor an array is refused with an error that names the record
  // type as well.
  r = json::from_text<AppSettings>("5");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("expected struct AppSettings"), std::string::npos) << r.error();
}

TEST(SettingsFile, SaveFailuresLeaveMemoryAsItWas) {
  AppSettings before;
  before.theme = "before";
  AppSettings next;
  next.theme = "after";
  // The expected entries show the order of the steps. A save makes profiles, then plugins, then
  // writes the file, so a blocked plugins leaves profiles behind, while a blocked profiles stops
  // it before anything else is made.
  struct Case {
    const char* name;
    const char* blocker;  // made a plain file or a folder to block the save
    bool as_folder;
    const char* prefix;
    std::vector<fs::path> after;  // the folder's entries afterwards: no temporary file left
  } cases[] = {
      {"profiles is a file", "profiles", false, "Failed to create profiles directory: ", {"profiles"}},
      {"plugins is a file", "plugins", false, "Failed to create plugins directory: ", {"plugins", "profiles"}},
      {"settings.json is a folder", "settings.json", true, "Failed to write settings: ",
       {"plugins", "profiles", "settings.json"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    if (c.as_folder)
      fs::create_directories(d.path / c.blocker);
    else
      write_file(d.path / c.blocker, "x");
    // A fresh copy for each case, so that a change let through by one case cannot hide in the
    // next.
    AppSettings mem = before;
    auto r = settings::save_settings(mem, d.path, next);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string(c.prefix).size());  // the cause follows
    EXPECT_EQ(*mem.theme, "before");
    EXPECT_EQ(entries(d.path), c.after);
  }
}

TEST(SettingsFile, SaveRecreatesADeletedDataFolder) {
  TempDir d;
  fs::path data = d.path / "data";
  ASSERT_TRUE(settings::ensure_dirs(data));
  // Removes what ensure_dirs made, as if the folder were deleted while the program runs. The save
  // must create the folders again itself and not count on the call made at the start.
  fs::remove_all(data);
  AppSettings mem;
  ASSERT_TRUE(settings::save_settings(mem, data, AppSettings{}));
  EXPECT_EQ(entries(data), (std::vector<fs::path>{"plugins", "profiles", "settings.json"}));
}

}  // namespace
