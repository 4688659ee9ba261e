#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "base/zip.hpp"
#include "settings/archive.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

const std::string kImported = " files imported. Restart Brimble to apply changes.";

// Every file under `root` (hidden ones included) with its content: a folder's whole state.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : read_file(e.path());
  return out;
}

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
std::vector<Header> headers(const std::string& zip) {
  std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  std::vector<Header> out;
  if (end == std::string::npos) return out;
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
    std::uint32_t local = le(zip, at + 42, 4);
    h.name = zip.substr(at + 46, n);
    h.local_flags = le(zip, local + 6, 2);
    h.local_extra = le(zip, local + 28, 2);
    // The local header carries the same CRC and sizes (no data descriptor).
    EXPECT_EQ(le(zip, local + 14, 4), h.crc);
    EXPECT_EQ(le(zip, local + 18, 4), h.csize);
    EXPECT_EQ(le(zip, local + 22, 4), h.usize);
    out.push_back(h);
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
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  zip::ZipWriter w(fd, 1700000000);
  for (auto& [n, c] : members) {
    ASSERT_TRUE(w.begin(n));
    ASSERT_TRUE(w.write(c));
  }
  ASSERT_TRUE(w.finish());
  ::close(fd);
}

struct DataFolder {
  TempDir d;
  fs::path data = d.path / "data";
  DataFolder() {
    write_file(data / "settings.json", "{\n  \"theme\": \"dark\"\n}");
    write_file(data / "profiles" / "11111111-1111-1111-1111-111111111111.json", "{\"name\":\"one\"}");
    write_file(data / "profiles" / "notes.txt", "a stray text file");
    fs::create_directories(data / "profiles" / "sub");
    write_file(data / "profiles" / "sub" / "deep.json", "not exported");
    write_file(data / "plugins" / "a" / "storage.json", "{\"k\":1}");
    write_file(data / "plugins" / "a" / "main.js", "code is not exported");
    write_file(data / "plugins" / "b" / "manifest.json", "{}");
    write_file(data / "credentials.enc", "secret");
    write_file(data / "logs" / "x.log", std::string(1000, 'l'));
  }
};

}  // namespace

TEST(SettingsArchive, ExportHoldsTheMembersInOrderWithFixedProperties) {
  DataFolder f;
  EnvVar tz("TZ", "Europe/Berlin");
  ::tzset();
  fs::path dest = f.d.path / "out.zip";
  const std::time_t start = 1700000000;  // 2023-11-14 22:13:20 UTC, 23:13 in Berlin
  auto r = settings::export_settings(f.data, dest.string(), start);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, dest.string());
  std::string zip = read_file(dest);

  std::vector<std::string> profile_members;
  for (auto& e : fs::directory_iterator(f.data / "profiles"))
    if (e.is_regular_file()) profile_members.push_back("profiles/" + e.path().filename().string());
  std::vector<std::string> want{"settings.json"};
  want.insert(want.end(), profile_members.begin(), profile_members.end());
  want.push_back("plugins/a/storage.json");
  EXPECT_EQ(names(zip), want);

  auto [date, time] = zip::dos_date_time(start);
  EXPECT_EQ(date, ((2023 - 1980) << 9) | (11 << 5) | 14);
  EXPECT_EQ(time, (22 << 11) | (13 << 5) | 10);
  for (const auto& h : headers(zip)) {
    EXPECT_EQ(h.method, 8u) << h.name;
    EXPECT_EQ(h.dos_date, date) << h.name;
    EXPECT_EQ(h.dos_time, time) << h.name;
    EXPECT_EQ(h.made_by >> 8, 3u) << "made on Unix";
    EXPECT_EQ(h.external >> 16, 0100644u) << h.name;
    EXPECT_EQ(h.central_extra, 0u);
    EXPECT_EQ(h.local_extra, 0u);
    EXPECT_EQ(h.local_flags & 0x8u, 0u) << "no data descriptor";
  }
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
  fs::path dest = f.d.path / "out.zip";
  ASSERT_TRUE(settings::export_settings(f.data, dest.string()));
  fs::path fresh = f.d.path / "fresh";
  fs::create_directories(fresh);
  auto r = settings::import_settings(fresh, dest.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "4" + kImported);
  std::map<std::string, std::string> want;
  for (const char* p : {"settings.json", "profiles/11111111-1111-1111-1111-111111111111.json", "profiles/notes.txt",
                        "plugins/a/storage.json"})
    want[p] = read_file(f.data / p);
  want["profiles"] = want["plugins"] = want["plugins/a"] = "<dir>";
  EXPECT_EQ(snapshot(fresh), want);
}

TEST(SettingsArchive, ExportEdges) {
  TempDir d;
  fs::path data = d.path / "data";
  write_file(data / "profiles" / "p.json", "{}");
  ASSERT_TRUE(settings::export_settings(data, (d.path / "a.zip").string()));
  EXPECT_EQ(names(read_file(d.path / "a.zip")), std::vector<std::string>{"profiles/p.json"});

  fs::create_directories(d.path / "empty");
  ASSERT_TRUE(settings::export_settings(d.path / "empty", (d.path / "e.zip").string()));
  EXPECT_TRUE(names(read_file(d.path / "e.zip")).empty());
  EXPECT_EQ(*settings::import_settings(d.path / "empty", (d.path / "e.zip").string()), "0" + kImported);

  auto missing = settings::export_settings(data, (d.path / "no" / "such" / "x.zip").string());
  EXPECT_EQ(missing.error(), "Failed to create export file: No such file or directory");
}

TEST(SettingsArchive, ImportWritesOnlyAcceptedNames) {
  struct Case {
    std::vector<std::string> members;
    std::vector<std::string> written;
  } cases[] = {
      {{"settings.json", "readme.txt", "profiles/x.json"}, {"settings.json", "profiles/x.json"}},
      {{"profiles/caf\xC3\xA9.json"}, {"profiles/caf\xC3\xA9.json"}},  // a UTF-8 name in any locale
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
    for (auto& m : c.members) members.emplace_back(m, m.ends_with("/") ? "" : "content of " + m);
    make_zip(d.path / "in.zip", members);
    auto r = settings::import_settings(data, (d.path / "in.zip").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::to_string(c.written.size()) + kImported);
    std::vector<std::string> files;
    for (auto& [p, content] : snapshot(data))
      if (content != "<dir>") files.push_back(p);
    auto want = c.written;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want) << c.members[0];
    for (auto& w : c.written) EXPECT_EQ(read_file(data / w), "content of " + w);
    EXPECT_FALSE(on_disk(d.path / "evil.json"));
  }
}

TEST(SettingsArchive, ImportReadsStoredDeflateBzip2AndZstdMembers) {
  TempDir d;
  fs::path src = fs::path(BRIMBLE_FIXTURES) / "settings" / "methods.zip";
  auto r = settings::import_settings(d.path, src.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "4" + kImported);
  EXPECT_EQ(read_file(d.path / "settings.json"), "{\"stored\": true}");
  std::string deflate, bzip2, zstd;
  for (int i = 0; i < 20; ++i) {
    deflate += "{\"method\": \"deflate\"}";
    bzip2 += "{\"method\": \"bzip2\"}";
    zstd += "{\"method\": \"zstd\"}";
  }
  EXPECT_EQ(read_file(d.path / "profiles" / "deflate.json"), deflate);
  EXPECT_EQ(read_file(d.path / "profiles" / "bzip2.json"), bzip2);
  EXPECT_EQ(read_file(d.path / "profiles" / "zstd.json"), zstd);
}

TEST(SettingsArchive, ADamagedArchiveChangesNothingInTheDataFolder) {
  TempDir d;
  fs::path data = d.path / "data";
  write_file(data / "settings.json", "old settings");
  write_file(data / "profiles" / "a.json", "old profile");
  fs::path good = d.path / "good.zip";
  make_zip(good, {{"settings.json", std::string(3000, 's')},
                  {"profiles/a.json", "new profile"},
                  {"plugins/new/storage.json", "{}"},
                  {"profiles/b.json", std::string(5000, 'b')}});
  std::string zip = read_file(good);
  auto hs = headers(zip);
  ASSERT_EQ(hs.size(), 4u);
  // The last member's data starts after its local header (30 bytes and the name).
  std::size_t last_data = zip.rfind(std::string("PK\x03\x04", 4)) + 30 + hs[3].name.size();

  auto variant = [&](const std::string& name, auto change) {
    std::string bytes = zip;
    change(bytes);
    write_file(d.path / name, bytes);
    return (d.path / name).string();
  };
  std::string flipped = variant("flipped.zip", [&](std::string& b) { b[last_data + 2] ^= 0x55; });
  std::string cut = variant("cut.zip", [&](std::string& b) { b.resize(b.size() - 10); });
  std::string unknown = variant("unknown.zip", [&](std::string& b) {
    std::size_t central = b.rfind(std::string("PK\x01\x02", 4));
    std::size_t local = b.rfind(std::string("PK\x03\x04", 4));
    b[central + 10] = b[local + 8] = 19;  // a method no reader here knows
  });
  write_file(d.path / "text.zip", "not an archive");

  struct Case {
    std::string path, prefix;
  } cases[] = {
      {flipped, "Failed to write profiles/b.json: "},
      {cut, "Invalid zip file: "},
      {unknown, "Zip entry error: Unsupported ZIP compression method"},
      {(d.path / "text.zip").string(), "Invalid zip file: Unrecognized archive format"},
      {(d.path / "none.zip").string(), "Failed to open import file: No such file or directory"},
  };
  auto before = snapshot(data);
  for (const auto& c : cases) {
    auto r = settings::import_settings(data, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    EXPECT_EQ(snapshot(data), before) << c.path;
  }
  ASSERT_TRUE(settings::import_settings(data, good.string()));
  EXPECT_EQ(read_file(data / "profiles" / "a.json"), "new profile");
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
  write_file(dest, "an older archive");
  ::chmod(dest.c_str(), 0666);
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
  EXPECT_EQ(beside, (std::vector<std::string>{"data", "out.zip"}));
}
