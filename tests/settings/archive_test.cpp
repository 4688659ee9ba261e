/*
 * Runs settings export and import on real temporary folders and checks what they leave on disk.
 * Folder states are taken with snapshot() and compared as maps, while headers() decodes an archive
 * independently of the project's reader. Archives to import come from an export, from make_zip(),
 * from a fixture, or from raw_zip() where a member has an odd name, mode or content. DataFolder is
 * the source of a round trip; Kept is a valid target that a refused import has to leave as it was.
 * The last tests part staging from commit and kill an import midway.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <csignal>
#include <map>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "base/zip.hpp"
#include "settings/archive.hpp"
#include "../plugin/raw_zip.hpp"
#include "settings/file_io.hpp"
#include "settings/settings_file.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

const std::string kImported = " files imported. Restart Brimble to apply changes.";

// Every file under `root` (hidden ones included) with its content: a folder's whole state.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are relative paths in sorted order, so two snapshots compare with == whatever order the
  // iterator walked in. A folder maps to "<dir>", which makes a stray empty folder show up as a
  // difference too.
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : read_file(e.path());
  return out;
}

// Reads n bytes (at most 4) as a little-endian number, starting from the highest byte: the bytes
// 50 4B give 0x50 | 0x4B << 8 = 0x4B50. The cast keeps a byte above 0x7F from being sign-extended
// into the upper bits. The caller must keep at + n within b.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The archive's records as the bytes say, read without the reader under test.
struct Header {
  std::string name;
  std::uint32_t method, dos_time, dos_date, crc, csize, usize, made_by, external, central_extra, local_extra,
      local_flags;
};
// Walks the central directory from the end record and follows each entry to its local header. Text
// without an end record gives an empty list, just as an archive without members does, so callers
// that need members check the count or the names.
std::vector<Header> headers(const std::string& zip) {
  // The end record is the last structure of an archive, hence the search from the back.
  std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  std::vector<Header> out;
  if (end == std::string::npos) return out;
  // In the end record, offset 16 holds where the central directory starts and offset 10 the total
  // number of entries.
  std::size_t at = le(zip, end + 16, 4);
  for (std::uint32_t i = 0; i < le(zip, end + 10, 2); ++i) {
    Header h;
    h.made_by = le(zip, at + 4, 2);
    h.method = le(zip, at + 10, 2);
    h.dos_time = le(zip, at + 12, 2);
    h.dos_date = le(zip, at + 14, 2);
    h.crc = le(zip, at + 16, 4);
    h.csize = le(zip, at + 20, 4);
    h.usize = le(zip, at + 24, 4);
    std::uint32_t n = le(zip, at + 28, 2), extra = le(zip, at + 30, 2), comment = le(zip, at + 32, 2);
    h.central_extra = extra;
    h.external = le(zip, at + 38, 4);
    // The central entry stores the position of its local header. The same fields sit at other
    // offsets there: flags at 6, CRC at 14, sizes at 18 and 22, against 16, 20 and 24 in the
    // central entry.
    std::uint32_t local = le(zip, at + 42, 4);
    h.name = zip.substr(at + 46, n);
    h.local_flags = le(zip, local + 6, 2);
    h.local_extra = le(zip, local + 28, 2);
    // The local header carries the same CRC and sizes (no data descriptor).
    EXPECT_EQ(le(zip, local + 14, 4), h.crc);
    EXPECT_EQ(le(zip, local + 18, 4), h.csize);
    EXPECT_EQ(le(zip, local + 22, 4), h.usize);
    out.push_back(h);
    // An entry is 46 fixed bytes followed by name, extra field and comment. For "settings.json"
    // with neither extra nor comment the next entry starts 46 + 13 = 59 bytes on.
    at += 46 + n + extra + comment;
  }
  return out;
}

std::vector<std::string> names(const std::string& zip) {
  std::vector<std::string> out;
  for (auto& h : headers(zip)) out.push_back(h.name);
  return out;
}

// An archive of our writer holding these members.
void make_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& members) {
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
  // whatever file is there. The fixed time given to the writer keeps the members' dates
  // independent of the clock.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  zip::ZipWriter w(fd, 1700000000);
  for (auto& [n, c] : members) {
    ASSERT_TRUE(w.begin(n));
    ASSERT_TRUE(w.write(c));
  }
  // finish() has to come after the last member and before the descriptor is closed, since the
  // central directory and end record follow the members.
  ASSERT_TRUE(w.finish());
  ::close(fd);
}

// Files that the next start reads: an import takes nothing less.
std::string settings_text(const std::string& theme = "dark") {
  // The two delay fields are what makes this text acceptable; settings holding only a theme are
  // refused in a test below. The theme is pasted in without escaping, so it must hold no quotes or
  // backslashes.
  return "{\"inter_command_delay_ms\": 0, \"speedwalk_delay_ms\": 150, \"theme\": \"" + theme + "\"}";
}
// The id must equal the file name the text is stored under, or an import skips the file. Like the
// theme above, id and name are pasted in unescaped.
std::string profile_text(const std::string& id, const std::string& name = "one") {
  return "{\"id\": \"" + id + "\", \"name\": \"" + name +
         "\", \"host\": \"h\", \"port\": 23, \"auto_connect\": false, \"inter_command_delay_ms\": 0, "
         "\"triggers\": [], \"aliases\": [], \"timers\": [], \"vitals_triggers\": []}";
}
const std::string kArchivedId = "11111111-1111-1111-1111-111111111111";
const std::string kArchivedId2 = "22222222-2222-2222-2222-222222222222";

// A data folder mixing what an export takes with what it must leave out. Four files travel:
// settings.json, the two files directly in profiles, and the storage.json of plugin a. The
// subfolder of profiles, plugin code, a plugin without storage, the password store and the logs
// stay behind.
struct DataFolder {
  // Must stay declared before data, whose initializer reads d.path; members are initialized in
  // order of declaration.
  TempDir d;
  fs::path data = d.path / "data";
  DataFolder() {
    write_file(data / "settings.json", settings_text());
    write_file(data / "profiles" / (kArchivedId + ".json"), profile_text(kArchivedId));
    write_file(data / "profiles" / "notes.txt", "a stray text file");
    fs::create_directories(data / "profiles" / "sub");
    write_file(data / "profiles" / "sub" / "deep.json", "not exported");
    write_file(data / "plugins" / "a" / "storage.json", "{\"k\":1}");
    write_file(data / "plugins" / "a" / "main.js", "code is not exported");
    write_file(data / "plugins" / "b" / "manifest.json", "{}");
    write_file(data / "credentials.enc", "secret");
    write_file(data / "logs" / "x.log", std::string(1000, 'l'));
  }
  // Exports this folder to out.zip beside it and imports that into a new folder `fresh`.
  Result<std::string> export_into(const fs::path& fresh) {
    // The archive lies beside the data folder, not in it, so it does not turn up in a snapshot of
    // the data folder.
    fs::path dest = d.path / "out.zip";
    auto exported = settings::export_settings(data, dest.string());
    // The prefix tells a failing test which half of the round trip went wrong.
    if (!exported) return fail("export: " + exported.error());
    fs::create_directories(fresh);
    return settings::import_settings(fresh, dest.string());
  }
};

}  // namespace

TEST(SettingsArchive, ExportHoldsTheMembersInOrderWithFixedProperties) {
  DataFolder f;
  // Berlin is an hour ahead of UTC at this date, so an export that wrote local time would give
  // hour 23 instead of the 22 expected below.
  EnvVar tz("TZ", "Europe/Berlin");
  ::tzset();
  fs::path dest = f.d.path / "out.zip";
  const std::time_t start = 1700000000;  // 2023-11-14 22:13:20 UTC, 23:13 in Berlin
  auto r = settings::export_settings(f.data, dest.string(), start);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, dest.string());
  std::string zip = read_file(dest);

  std::vector<std::string> profile_members;
  // The order of a directory_iterator is unspecified, so the expected list is read from the same
  // folder instead of being sorted. That ties the export to the folder's own order between
  // settings.json and the plugins.
  for (auto& e : fs::directory_iterator(f.data / "profiles"))
    if (e.is_regular_file()) profile_members.push_back("profiles/" + e.path().filename().string());
  std::vector<std::string> want{"settings.json"};
  want.insert(want.end(), profile_members.begin(), profile_members.end());
  want.push_back("plugins/a/storage.json");
  EXPECT_EQ(names(zip), want);

  auto [date, time] = zip::dos_date_time(start);
  // DOS dates count years from 1980: 43 << 9 | 11 << 5 | 14 = 22382.
  EXPECT_EQ(date, ((2023 - 1980) << 9) | (11 << 5) | 14);
  // DOS times store seconds halved, so 20 seconds become 10: 22 << 11 | 13 << 5 | 10 = 45482.
  EXPECT_EQ(time, (22 << 11) | (13 << 5) | 10);
  for (const auto& h : headers(zip)) {
    // Method 8 is deflate.
    EXPECT_EQ(h.method, 8u) << h.name;
    EXPECT_EQ(h.dos_date, date) << h.name;
    EXPECT_EQ(h.dos_time, time) << h.name;
    // The high byte of "made by" names the system, 3 for Unix, and only then do the upper 16 bits
    // of the external attributes count as a Unix mode; 0100644 is a regular file with rw-r--r--.
    EXPECT_EQ(h.made_by >> 8, 3u) << "made on Unix";
    EXPECT_EQ(h.external >> 16, 0100644u) << h.name;
    EXPECT_EQ(h.central_extra, 0u);
    EXPECT_EQ(h.local_extra, 0u);
    // Bit 3 would mean that CRC and sizes follow the data in a descriptor, leaving the local
    // header's own fields without them.
    EXPECT_EQ(h.local_flags & 0x8u, 0u) << "no data descriptor";
  }
  // A second opinion from a foreign reader, skipped on machines that lack it; -t tests each member
  // against its CRC without unpacking to disk.
  if (fs::exists("/usr/bin/unzip")) {
    std::string cmd = "/usr/bin/unzip -tqq '" + dest.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // Nothing but the archive was left beside it.
  EXPECT_EQ(snapshot(f.d.path).count("out.zip"), 1u);
  for (auto& [p, c] : snapshot(f.d.path)) EXPECT_EQ(p.find(".tmp-"), std::string::npos) << p;
}

TEST(SettingsArchive, ExportThenImportIntoAnEmptyFolderRecreatesTheFilesByteForByte) {
  DataFolder f;
  fs::path fresh = f.d.path / "fresh";
  auto r = f.export_into(fresh);
  ASSERT_TRUE(r) << r.error();
  // The answer counts files only; the folders made on the way are not in the 4.
  EXPECT_EQ(*r, "4" + kImported);
  std::map<std::string, std::string> want;
  for (const char* p : {"settings.json", "profiles/11111111-1111-1111-1111-111111111111.json", "profiles/notes.txt",
                        "plugins/a/storage.json"})
    want[p] = read_file(f.data / p);
  // Comparing whole snapshots needs the folders as well. "profiles/sub" is missing on purpose: its
  // only file is not exported, so an import has no reason to create it.
  want["profiles"] = want["plugins"] = want["plugins/a"] = "<dir>";
  EXPECT_EQ(snapshot(fresh), want);
}

TEST(SettingsArchive, ExportEdges) {
  TempDir d;
  fs::path data = d.path / "data";
  write_file(data / "profiles" / "p.json", "{}");
  // A save's temporary file (an export takes no lock, so saves run beside it) is no profile.
  write_file(data / "profiles" / ".p.json.tmp-0123abcd", "{\"id\":");
  ASSERT_TRUE(settings::export_settings(data, (d.path / "a.zip").string()));
  // A missing settings.json is no error either; the export just holds what there is.
  EXPECT_EQ(names(read_file(d.path / "a.zip")), std::vector<std::string>{"profiles/p.json"});

  fs::create_directories(d.path / "empty");
  ASSERT_TRUE(settings::export_settings(d.path / "empty", (d.path / "e.zip").string()));
  EXPECT_TRUE(names(read_file(d.path / "e.zip")).empty());
  // An archive without members is valid input and answers with a count of 0 instead of an error.
  EXPECT_EQ(*settings::import_settings(d.path / "empty", (d.path / "e.zip").string()), "0" + kImported);

  auto missing = settings::export_settings(data, (d.path / "no" / "such" / "x.zip").string());
  // The export does not create missing parent folders of its target; the system's own reason is
  // passed on.
  EXPECT_EQ(missing.error(), "Failed to create export file: No such file or directory");
}

TEST(SettingsArchive, ImportWritesOnlyAcceptedNames) {
  // Gives a member content that passes the import's check for its name. The search for a slash
  // starts at 9, the length of "profiles/", so "profiles/deep/z.json" has one at 13 and counts as
  // a stray file, while a file directly in profiles gets profile text.
  auto content_of = [](const std::string& m) {
    if (m == "settings.json") return settings_text(m);
    if (m.starts_with("profiles/") && m.ends_with(".json") && m.find('/', 9) == std::string::npos)
      return profile_text(kArchivedId, m);
    return "content of " + m;
  };
  // The members put into the archive, and those among them that must reach the disk. Unwanted
  // names are dropped without failing the import, also those that climb out of the folder or start
  // at the root; the match is case-sensitive, so "Settings.json" is dropped.
  struct Case {
    std::vector<std::string> members;
    std::vector<std::string> written;
  } cases[] = {
      {{"settings.json", "readme.txt", "profiles/" + kArchivedId + ".json"}, {"settings.json", "profiles/" + kArchivedId + ".json"}},
      {{"profiles/caf\xC3\xA9.txt"}, {"profiles/caf\xC3\xA9.txt"}},  // a UTF-8 name in any locale
      {{"Settings.json", "plugins/a/data.json", "profilesx/y.json", "plugins/storage.json"}, {"plugins/storage.json"}},
      {{"profiles/", "plugins/a/", "profiles/deep/z.json", "plugins/a/storage.json"},
       {"profiles/deep/z.json", "plugins/a/storage.json"}},
      {{"profiles/../../evil.json", "profiles/..", "../settings.json", "/settings.json"}, {}},
  };
  for (const auto& c : cases) {
    TempDir d;
    fs::path data = d.path / "data";
    fs::create_directories(data);
    std::vector<std::pair<std::string, std::string>> members;
    // A name ending in a slash is a folder entry and has no content.
    for (auto& m : c.members) members.emplace_back(m, m.ends_with("/") ? "" : content_of(m));
    make_zip(d.path / "in.zip", members);
    auto r = settings::import_settings(data, (d.path / "in.zip").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::to_string(c.written.size()) + kImported);
    std::vector<std::string> files;
    for (auto& [p, content] : snapshot(data))
      if (content != "<dir>") files.push_back(p);
    // A snapshot lists paths in sorted order, so the expected names are sorted to match.
    auto want = c.written;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want) << c.members[0];
    for (auto& w : c.written) EXPECT_EQ(read_file(data / w), content_of(w));
    // From data, "profiles/../../evil.json" would resolve to evil.json directly in the temporary
    // folder, outside the snapshot taken above.
    EXPECT_FALSE(on_disk(d.path / "evil.json"));
  }
}

TEST(SettingsArchive, ImportReadsStoredDeflateBzip2AndZstdMembers) {
  TempDir d;
  // Its members do not read as settings and profiles: renamed to names taken unread.
  std::string bytes = fixture("settings/methods.zip");
  // Each new name is as long as the old one (13 and 5 bytes), so all offsets in the archive still
  // hold, and a member's CRC covers its content, not its name. The order matters: with ".json"
  // replaced first, "settings.json" would no longer be found. Both the local and the central copy
  // of a name are changed.
  for (auto [from, to] : {std::pair<std::string, std::string>{"settings.json", "profiles/s.tx"}, {".json", ".jsox"}})
    for (std::size_t at = 0; (at = bytes.find(from, at)) != std::string::npos; at += to.size())
      bytes.replace(at, from.size(), to);
  write_file(d.path / "methods.zip", bytes);
  fs::path src = d.path / "methods.zip";
  fs::path data = d.path / "data";
  auto r = settings::import_settings(data, src.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "4" + kImported);
  EXPECT_EQ(read_file(data / "profiles" / "s.tx"), "{\"stored\": true}");
  std::string deflate, bzip2, zstd;
  // The three compressed members hold the same short text 20 times over, rebuilt here to compare
  // the full unpacked content.
  for (int i = 0; i < 20; ++i) {
    deflate += "{\"method\": \"deflate\"}";
    bzip2 += "{\"method\": \"bzip2\"}";
    zstd += "{\"method\": \"zstd\"}";
  }
  EXPECT_EQ(read_file(data / "profiles" / "deflate.jsox"), deflate);
  EXPECT_EQ(read_file(data / "profiles" / "bzip2.jsox"), bzip2);
  EXPECT_EQ(read_file(data / "profiles" / "zstd.jsox"), zstd);
}

TEST(SettingsArchive, ADamagedArchiveChangesNothingInTheDataFolder) {
  TempDir d;
  fs::path data = d.path / "data";
  write_file(data / "settings.json", "old settings");
  const std::string a = "profiles/" + kArchivedId + ".json", b = "profiles/" + kArchivedId2 + ".json";
  write_file(data / a, "old profile");
  fs::path good = d.path / "good.zip";
  // The intact settings, the replacement profile and the new plugin file come before the member
  // that gets damaged. An import that wrote as it read would already have changed the folder when
  // it met the fault.
  make_zip(good, {{"settings.json", settings_text(std::string(3000, 's'))},
                  {a, profile_text(kArchivedId, "new profile")},
                  {"plugins/new/storage.json", "{}"},
                  {b, profile_text(kArchivedId2, std::string(5000, 'b'))}});
  std::string zip = read_file(good);
  auto hs = headers(zip);
  // Guards the hs[3] below, which would otherwise index past the end.
  ASSERT_EQ(hs.size(), 4u);
  // The last member's data starts after its local header (30 bytes and the name).
  std::size_t last_data = zip.rfind(std::string("PK\x03\x04", 4)) + 30 + hs[3].name.size();

  // Applies one change to a fresh copy of the good archive, so the damages do not add up.
  auto variant = [&](const std::string& name, auto change) {
    std::string bytes = zip;
    change(bytes);
    write_file(d.path / name, bytes);
    return (d.path / name).string();
  };
  // Changes one byte inside the last member's packed data; headers and directory stay intact, so
  // the fault shows only when that member is unpacked.
  std::string flipped = variant("flipped.zip", [&](std::string& b) { b[last_data + 2] ^= 0x55; });
  // The end record is at least 22 bytes long, so 10 bytes less leave it incomplete.
  std::string cut = variant("cut.zip", [&](std::string& b) { b.resize(b.size() - 10); });
  std::string unknown = variant("unknown.zip", [&](std::string& b) {
    // The method is stored twice, at offset 10 of the central entry and 8 of the local header.
    // Both are set, so that the two agree and the method itself is the only thing wrong.
    std::size_t central = b.rfind(std::string("PK\x01\x02", 4));
    std::size_t local = b.rfind(std::string("PK\x03\x04", 4));
    b[central + 10] = b[local + 8] = 19;  // a method no reader here knows
  });
  write_file(d.path / "text.zip", "not an archive");

  struct Case {
    std::string path, prefix;
  } cases[] = {
      {flipped, "Failed to write " + b + ": "},
      {cut, "Invalid zip file: "},
      {unknown, "Zip entry error: Unsupported ZIP compression method"},
      {(d.path / "text.zip").string(), "Invalid zip file: Unrecognized archive format"},
      {(d.path / "none.zip").string(), "Failed to open import file: No such file or directory"},
  };
  // Taken once for the whole loop: the cases share one folder, and any trace left by one would
  // also fail those after it.
  auto before = snapshot(data);
  for (const auto& c : cases) {
    auto r = settings::import_settings(data, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    EXPECT_EQ(snapshot(data), before) << c.path;
  }
  // The counter-check: the same archive undamaged is taken, so the refusals above came from the
  // damage.
  ASSERT_TRUE(settings::import_settings(data, good.string()));
  EXPECT_EQ(read_file(data / a), profile_text(kArchivedId, "new profile"));
}

TEST(SettingsArchive, AnUnreadableProfileFailsTheExportAndKeepsTheOlderArchive) {
  TempDir d;
  fs::path data = d.path / "data";
  write_file(data / "settings.json", "{}");
  write_file(data / "profiles" / "p.json", "{}");
  ::chmod(data.c_str(), 0755);
  ::chmod((data / "profiles").c_str(), 0755);
  ::chmod((data / "profiles" / "p.json").c_str(), 0);
  ::chmod(d.path.c_str(), 0777);
  fs::path dest = d.path / "out.zip";
  // An export that opened its target directly would truncate this text before it met the
  // unreadable profile.
  write_file(dest, "an older archive");
  ::chmod(dest.c_str(), 0666);
  // The child reports through its exit status: 0 for the expected error, 1 for an export that went
  // through, 2 for another message.
  int status = in_child(
      [&] {
        auto r = settings::export_settings(data, dest.string());
        if (r) return 1;
        return r.error() == "Failed to read profiles/p.json: Permission denied" ? 0 : 2;
      },
      true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(dest), "an older archive");
  std::vector<std::string> beside;
  for (auto& e : fs::directory_iterator(d.path)) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  // The exact list also shows that the failed export removed its unfinished file.
  EXPECT_EQ(beside, (std::vector<std::string>{"data", "out.zip"}));
}

namespace {

// A data folder whose files the next start reads, and what an import must leave of it.
struct Kept {
  TempDir d;
  fs::path data = d.path / "data";
  std::map<std::string, std::string> before;
  // The snapshot comes last, after both files are written. Settings and profile carry the name
  // "old", so a test can tell them from the "new" texts it imports.
  Kept() {
    write_file(data / "settings.json", settings_text("old"));
    write_file(data / "profiles" / (kArchivedId + ".json"), profile_text(kArchivedId, "old"));
    before = snapshot(data);
  }
  // Imports the archive's bytes; the error, or "" when it was taken.
  std::string import(const std::string& bytes) {
    // in.zip lies beside data, so it does not disturb a comparison with before.
    write_file(d.path / "in.zip", bytes);
    auto r = settings::import_settings(data, (d.path / "in.zip").string());
    return r ? "" : r.error();
  }
};

}  // namespace

TEST(SettingsImport, WhatTheNextStartWouldNotReadRefusesTheWholeImport) {
  const std::string profile = "profiles/" + kArchivedId + ".json";
  const std::string good_settings = settings_text("new"), good_profile = profile_text(kArchivedId, "new");
  // Well-formed JSON with the required fields, so the 300 nested arrays are the only ground for
  // refusal.
  std::string deep = "{\"inter_command_delay_ms\": 0, \"speedwalk_delay_ms\": 150, \"layout\": " +
                     std::string(300, '[') + std::string(300, ']') + "}";
  // Where a case also holds a good member, that one must not be written either. Mode 0120777 marks
  // a symbolic link, whose content is the path it points to.
  struct Case {
    std::string what;
    std::vector<RawMember> members;
    std::string error;  // its beginning
  } cases[] = {
      {"settings as a link",
       {{profile, good_profile}, {"settings.json", "/home/u/notes.txt", 0120777}},
       "Failed to import settings.json: not a regular file"},
      {"a profile as a link", {{"settings.json", good_settings}, {profile, "../settings.json", 0120777}},
       "Failed to import " + profile + ": not a regular file"},
      {"a link among stray files", {{"profiles/notes.txt", "/etc/passwd", 0120777}},
       "Failed to import profiles/notes.txt: not a regular file"},
      {"broken settings", {{profile, good_profile}, {"settings.json", "{\"theme\": "}}, "Failed to import settings.json: "},
      {"settings nested too deep", {{"settings.json", deep}}, "Failed to import settings.json: "},
      {"settings not UTF-8", {{"settings.json", "{\"theme\": \"\xFF\"}"}}, "Failed to import settings.json: "},
      {"settings without their required fields", {{"settings.json", "{\"theme\": \"dark\"}"}},
       "Failed to import settings.json: "},
      {"a profile that is no profile", {{"settings.json", good_settings}, {profile, "{\"name\": \"x\"}"}},
       "Failed to import " + profile + ": Failed to parse profile: "},
      {"a hidden profile", {{"profiles/.p.json", "[]"}}, "Failed to import profiles/.p.json: "},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so an import wrongly taken in one does not spoil the next.
    Kept k;
    std::string error = k.import(raw_zip(c.members));
    EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
    EXPECT_GT(error.size(), c.error.size() - 1) << c.what;
    EXPECT_EQ(snapshot(k.data), k.before) << c.what;
  }
  // What the start does not read as settings or a profile is taken as it is.
  Kept k;
  EXPECT_EQ(k.import(raw_zip({{"settings.json", good_settings},
                              {profile, good_profile},
                              {"profiles/notes.txt", "{"},
                              {"profiles/sub/deep.json", "{"},
                              {"plugins/a/storage.json", "not checked"}})),
            "");
  EXPECT_EQ(read_file(k.data / "settings.json"), good_settings);
  EXPECT_EQ(read_file(k.data / profile), good_profile);
  EXPECT_EQ(read_file(k.data / "profiles/sub/deep.json"), "{");
}

// A member is checked as the file it replaces: "profiles//P.json" and "profiles/./P.json" are
// profiles/P.json. A profile must be kept under its own id, and the map file of the settings
// must be one the next start can open without waiting.
TEST(SettingsImport, EachMemberIsCheckedAsTheFileItReplaces) {
  const std::string file = kArchivedId + ".json";
  TempDir elsewhere;
  // Opening a FIFO for reading normally blocks until someone opens it for writing, so a start
  // using it as its map file could hang.
  const fs::path fifo = elsewhere.path / "map.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto with_map = [](const fs::path& p) {
    return "{\"inter_command_delay_ms\": 0, \"speedwalk_delay_ms\": 150, \"zarn_db_path\": \"" + p.string() + "\"}";
  };
  struct Case {
    std::string member, content, error;
  } cases[] = {
      {"profiles//" + file, "{ not json either", "Failed to import profiles//" + file + ": Failed to parse profile: "},
      {"profiles/./" + file, "{ not json either", "Failed to import profiles/./" + file + ": Failed to parse profile: "},
      {"settings.json", with_map(fifo), "Failed to import settings.json: zarn_db_path: not a regular file"},
      {"./settings.json", with_map(elsewhere.path), "Failed to import ./settings.json: zarn_db_path: not a regular file"},
  };
  for (const auto& c : cases) {
    Kept k;
    std::string error = k.import(raw_zip({{c.member, c.content}}));
    EXPECT_TRUE(error.starts_with(c.error)) << c.member << ": " << error;
    EXPECT_EQ(snapshot(k.data), k.before) << c.member;
  }
  // Taken, and written where the next start reads them; a map file that is not there (the
  // archive of another machine) is no reason to refuse.
  Kept k;
  const std::string settings = with_map(elsewhere.path / "gone.db");
  EXPECT_EQ(k.import(raw_zip({{"profiles//" + file, profile_text(kArchivedId, "new")}, {".//settings.json", settings}})), "");
  EXPECT_EQ(read_file(k.data / "profiles" / file), profile_text(kArchivedId, "new"));
  EXPECT_EQ(read_file(k.data / "settings.json"), settings);
  // Three entries as before: the odd spellings ended up on the existing files and added no file or
  // folder.
  EXPECT_EQ(snapshot(k.data).size(), k.before.size());
}

// A hand-made copy of a profile file (the start skips it with a line) is carried by the
// export; the import leaves it and every profile kept under another id's name out, names
// them, and takes the rest.
TEST(SettingsImport, AProfileFileHoldingAnotherIdIsSkippedAndNamed) {
  DataFolder f;
  // The name differs from the id inside, as happens when a file manager duplicates a file.
  write_file(f.data / "profiles" / "one (copy).json", profile_text(kArchivedId, "copy"));
  fs::path fresh = f.d.path / "fresh";
  auto r = f.export_into(fresh);
  ASSERT_TRUE(r) << r.error();
  // The copy was in the archive but is not counted; the 4 are the same files as in the plain round
  // trip.
  EXPECT_EQ(*r, "4" + kImported + " Not imported: profiles/one (copy).json (the file holds profile " + kArchivedId + ").");
  EXPECT_EQ(read_file(fresh / "profiles" / (kArchivedId + ".json")), profile_text(kArchivedId));
  EXPECT_FALSE(fs::exists(fresh / "profiles" / "one (copy).json"));

  // Named as stored, and the file of the id the member was to replace stays as it was.
  const std::string file = kArchivedId + ".json";
  Kept k;
  // The two profiles hold each other's ids, so both are left out and only settings.json counts. A
  // mismatch skips one member, unlike a broken profile, which refuses the whole import.
  write_file(k.d.path / "in.zip", raw_zip({{"profiles//" + file, profile_text(kArchivedId2, "new")},
                                           {"profiles/" + kArchivedId2 + ".json", profile_text(kArchivedId, "new")},
                                           {"settings.json", settings_text("new")}}));
  auto answer = settings::import_settings(k.data, (k.d.path / "in.zip").string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "1" + kImported + " Not imported: profiles//" + file + " (the file holds profile " + kArchivedId2 +
                         "), profiles/" + kArchivedId2 + ".json (the file holds profile " + kArchivedId + ").");
  EXPECT_EQ(read_file(k.data / "profiles" / file), profile_text(kArchivedId, "old"));
  EXPECT_FALSE(fs::exists(k.data / "profiles" / (kArchivedId2 + ".json")));
  EXPECT_EQ(read_file(k.data / "settings.json"), settings_text("new"));
  for (auto& [p, c] : snapshot(k.data)) EXPECT_EQ(p.find(".import-"), std::string::npos) << p;
}

TEST(SettingsImport, MembersAndUnpackedBytesAreBoundedAndNothingIsWrittenPastThem) {
  std::vector<RawMember> many;
  many.emplace_back("settings.json", settings_text("new"));
  // With settings.json this makes 10001 members, one above the limit.
  for (int i = 0; i < 10000; ++i) many.emplace_back("profiles/n" + std::to_string(i) + ".txt", "x");
  {
    Kept k;
    EXPECT_EQ(k.import(raw_zip(many)), "Zip entry error: the archive holds more than 10000 members");
    EXPECT_EQ(snapshot(k.data), k.before);
  }
  {
    // Drops n9999.txt and leaves exactly 10000 members, which is still allowed; n9998.txt is then
    // the last one.
    many.pop_back();
    Kept k;
    EXPECT_EQ(k.import(raw_zip(many)), "");
    EXPECT_EQ(read_file(k.data / "profiles/n9998.txt"), "x");
  }
  // Small packed, large unpacked; the claimed sizes are those of the content.
  const std::string half(std::size_t{32} << 20, ' ');
  Kept k;
  EXPECT_EQ(k.import(raw_zip({{"profiles/a.txt", half, 0100644, true},
                              {"settings.json", settings_text("new"), 0100644, true},
                              {"profiles/b.txt", half + " ", 0100644, true}})),
            "Zip entry error: the unpacked content is larger than 64 MiB");
  EXPECT_EQ(snapshot(k.data), k.before);
  EXPECT_EQ(k.import(raw_zip({{"profiles/a.txt", half, 0100644, true}, {"profiles/b.txt", half, 0100644, true}})), "");
}

TEST(SettingsImport, StagingChangesNothingUntilTheCommit) {
  Kept k;
  write_file(k.d.path / "in.zip", raw_zip({{"settings.json", settings_text("new")}, {"profiles/z/p.txt", "z"}}));
  auto staged = settings::stage_import(k.data, (k.d.path / "in.zip").string());
  ASSERT_TRUE(staged) << staged.error();
  // Staging has already read and checked the archive, yet the live file must still be the old one.
  EXPECT_EQ(read_file(k.data / "settings.json"), settings_text("old"));
  // A start-up clean-up of another copy leaves the live staging folder alone.
  settings::remove_stale_temp_files(k.data);
  // Only here do the staged files replace the live ones; the staging folder must be gone
  // afterwards, as the loop below checks.
  auto r = staged->commit();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "2" + kImported);
  EXPECT_EQ(read_file(k.data / "settings.json"), settings_text("new"));
  EXPECT_EQ(read_file(k.data / "profiles/z/p.txt"), "z");
  for (auto& [p, c] : snapshot(k.data)) EXPECT_FALSE(p.starts_with(settings::kImportStagingMark)) << p;
}

// Killed at any moment, an import leaves each file old or new, and the next start clears what it staged.
TEST(SettingsImport, AKilledImportLeavesEveryFileOldOrNew) {
  Kept k;
  const std::string profile = "profiles/" + kArchivedId + ".json";
  // The 3 MiB texts make the import last long enough for some kills to land in the middle of it.
  const std::string new_settings = settings_text(std::string(3 << 20, 'n'));
  const std::string new_profile = profile_text(kArchivedId, std::string(3 << 20, 'p'));
  const std::string old_settings = read_file(k.data / "settings.json"), old_profile = read_file(k.data / profile);
  write_file(k.d.path / "in.zip", raw_zip({{"settings.json", new_settings, 0100644, true},
                                           {profile, new_profile, 0100644, true},
                                           {"profiles/extra.txt", std::string(1 << 20, 'e'), 0100644, true}}));
  std::set<std::string> seen;
  // Twenty rounds with delays from 0 to 380 ms, to hit different stages of the import.
  for (int delay_ms = 0; delay_ms < 400; delay_ms += 20) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child ends with _exit, so it neither returns into the test, where its copies of k and
    // the rest would be destroyed, nor runs exit handlers inherited from the parent.
    if (pid == 0) {
      (void)settings::import_settings(k.data, (k.d.path / "in.zip").string());
      ::_exit(0);
    }
    // A child that has already finished stays a zombie until waitpid, so the kill cannot hit
    // another process. The files are read only after the wait, when the child can write no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::string s = read_file(k.data / "settings.json"), p = read_file(k.data / profile);
    EXPECT_TRUE(s == old_settings || s == new_settings) << delay_ms;
    EXPECT_TRUE(p == old_profile || p == new_profile) << delay_ms;
    // Upper case means new: "Sp" is a kill after the settings were replaced but before the profile
    // was. Such a mix is allowed, a partly written file is not.
    seen.insert(std::string(s == new_settings ? "S" : "s") + (p == new_profile ? "P" : "p"));
    // The staging process is dead by now, so its folder counts as stale, unlike the live one in
    // the test above.
    settings::remove_stale_temp_files(k.data);
    for (auto& [name, c] : snapshot(k.data)) EXPECT_FALSE(name.starts_with(settings::kImportStagingMark)) << name;
    // Puts the old texts back, so that the next round can again tell old from new.
    write_file(k.data / "settings.json", old_settings);
    write_file(k.data / profile, old_profile);
  }
  EXPECT_TRUE(seen.count("sp")) << "never killed before the renames";
}
