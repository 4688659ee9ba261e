// The password store on the file road: no Secret Service answers, so passwords go to
// credentials.enc under the key file's key. (The keyring road: tests/keyring.)
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.hpp"
#include "credential_files.hpp"
#include "settings/credentials.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

std::string key_text(const settings::CredentialKey& k) {
  return std::string(reinterpret_cast<const char*>(k.bytes.data()), k.bytes.size());
}

class Credentials : public ::testing::Test {
 protected:
  // No session bus at all, so no Secret Service answers.
  EnvVar bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brimble-test-bus"};
  // A known identity for the earlier versions' key; each variable is put back afterwards.
  EnvVar computer{"COMPUTERNAME", std::nullopt};
  EnvVar host{"HOSTNAME", "host-a"};
  EnvVar name{"NAME", std::nullopt};
  EnvVar username{"USERNAME", std::nullopt};
  EnvVar user{"USER", "alice"};
  TempDir d;
  settings::CredentialPlace place{d.path / "data", d.path / "config" / "org.brimble.desktop" / "credentials.key"};

  void SetUp() override {
    fs::create_directories(place.data_dir);
    ASSERT_FALSE(settings::secret_service_answers());
  }
  fs::path enc() const { return place.data_dir / "credentials.enc"; }
  std::string key() const { return read_file(place.key_file); }
  // What credentials.enc holds under the key file's key.
  std::optional<std::string> plain() const { return open_sealed(read_file(enc()), key()); }

  std::optional<std::string> get(const std::string& id) {
    auto r = settings::get_password(place, id);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  std::string unreadable(const std::string& id) {
    auto r = settings::get_password(place, id);
    EXPECT_FALSE(r) << "answered " << (r && *r ? **r : "null");
    return r ? "" : r.error();
  }
};

TEST_F(Credentials, CommandsRoundTrip) {
  EXPECT_EQ(get("p1"), std::nullopt);
  EXPECT_FALSE(on_disk(enc()));  // reading creates nothing
  EXPECT_FALSE(on_disk(place.key_file));

  ASSERT_TRUE(settings::delete_password(place, "p1"));
  EXPECT_EQ(fs::file_size(enc()), 30u);  // the encrypted "{}"

  ASSERT_TRUE(settings::store_password(place, "p1", "s3cret \"quoted\" é"));
  ASSERT_TRUE(settings::store_password(place, "p2", ""));
  EXPECT_EQ(get("p1"), "s3cret \"quoted\" é");
  EXPECT_EQ(get("p2"), "");  // empty, not absent
  EXPECT_EQ(get("P1"), std::nullopt);
  ASSERT_TRUE(settings::store_password(place, "p1", "new"));
  EXPECT_EQ(get("p1"), "new");

  // The layout as stored: nonce, AES-256-GCM of the compact map, tag; owner-only, and the
  // key owner-only in a private folder outside the data folder.
  ASSERT_TRUE(plain());
  EXPECT_EQ(*plain(), R"({"p1":"new","p2":""})");
  EXPECT_EQ(fs::file_size(enc()), 28 + plain()->size());
  EXPECT_EQ(mode_of(enc()), 0600u);
  EXPECT_EQ(fs::file_size(place.key_file), 32u);
  EXPECT_EQ(mode_of(place.key_file), 0600u);
  EXPECT_EQ(mode_of(place.key_file.parent_path()), 0700u);

  ASSERT_TRUE(settings::delete_password(place, "p1"));
  EXPECT_EQ(get("p1"), std::nullopt);
  EXPECT_EQ(get("p2"), "");
  // No temporary file left behind, in either folder.
  EXPECT_EQ(names_in(place.data_dir), std::vector<std::string>{"credentials.enc"});
  EXPECT_EQ(names_in(place.key_file.parent_path()), std::vector<std::string>{"credentials.key"});
}

TEST_F(Credentials, FilesAreOwnerOnlyWhateverTheMask) {
  mode_t old = ::umask(0);
  auto r = settings::store_password(place, "p", "x");
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mode_of(enc()), 0600u);
  EXPECT_EQ(mode_of(place.key_file), 0600u);
}

// The key is random, made once, and depends on nothing of the launch: neither the names in
// the environment nor where the executable is.
TEST_F(Credentials, TheKeyIsRandomMadeOnceAndOwnsNothingPublic) {
  ASSERT_TRUE(settings::store_password(place, "p1", "pw1"));
  const std::string first = key();
  ASSERT_EQ(first.size(), 32u);
  EXPECT_NE(first, old_key("host-a", "alice"));
  EXPECT_FALSE(open_sealed(read_file(enc()), old_key("host-a", "alice")));

  user.set("bob");
  host.set("host-b");
  computer.set("PC");
  ASSERT_TRUE(settings::store_password(place, "p2", "pw2"));
  EXPECT_EQ(get("p1"), "pw1");
  EXPECT_EQ(key(), first);

  TempDir other;
  settings::CredentialPlace elsewhere{other.path / "data", other.path / "credentials.key"};
  fs::create_directories(elsewhere.data_dir);
  ASSERT_TRUE(settings::store_password(elsewhere, "p1", "pw1"));
  EXPECT_NE(read_file(elsewhere.key_file), first);

  // The data folder alone, copied beside another key: nothing opens, and nothing is lost.
  fs::copy_file(enc(), elsewhere.data_dir / "credentials.enc", fs::copy_options::overwrite_existing);
  auto r = settings::get_password(elsewhere, "p2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("pw"), std::string::npos);
}

TEST_F(Credentials, TwoSavesOfOneMapDiffer) {
  ASSERT_TRUE(settings::store_password(place, "p1", "pw1"));
  std::string first = read_file(enc());
  ASSERT_TRUE(settings::store_password(place, "p1", "pw1"));
  std::string second = read_file(enc());
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12));  // fresh nonce
}

// Three passwords, then the store stops opening (another user name for the earlier versions'
// key, a lost key file): a delete and a store change nothing of what was there, and once the
// key is back all three are read again.
TEST_F(Credentials, AnUnreadableStoreIsNeverWrittenOver) {
  const std::string three = R"({"p1":"pw1","p2":"pw2","p3":"pw3"})";
  struct Case {
    std::string name;
    std::function<void()> make, break_key, fix_key;
  };
  std::string saved_key;
  Case cases[] = {
      {"store of an earlier version, user name changed",
       [&] { write_file(enc(), seal(three, old_key("host-a", "alice"))); }, [&] { user.set("mallory"); },
       [&] { user.set("alice"); }},
      {"store of an earlier version, executable upgraded while running",
       [&] { write_file(enc(), seal(three, old_key("host-a", "alice", own_exe() + " (deleted)"))); },
       [&] { host.set("host-b"); }, [&] { host.set("host-a"); }},
      {"key file gone",
       [&] {
         for (const char* id : {"p1", "p2", "p3"}) ASSERT_TRUE(settings::store_password(place, id, std::string("pw") + id[1]));
       },
       [&] {
         saved_key = key();
         fs::remove(place.key_file);
       },
       [&] { write_file(place.key_file, saved_key); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(d.path / "config");
    fs::remove_all(place.data_dir);
    fs::create_directories(place.data_dir);
    c.make();
    const std::string bytes = read_file(enc());
    c.break_key();

    EXPECT_EQ(unreadable("p1").rfind("Stored passwords could not be read: ", 0), 0u);
    ASSERT_TRUE(settings::delete_password(place, "p2"));  // an editor save with an empty field
    EXPECT_EQ(read_file(enc()), bytes);
    EXPECT_EQ(names_in(place.data_dir), std::vector<std::string>{"credentials.enc"});
    // A new password is stored beside it; the old store is kept aside, as it was.
    ASSERT_TRUE(settings::store_password(place, "p4", "pw4"));
    EXPECT_EQ(get("p4"), "pw4");
    EXPECT_EQ(unreadable("p1").rfind("Stored passwords could not be read: ", 0), 0u);
    auto names = names_in(place.data_dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].rfind("credentials.enc.unreadable-", 0), 0u);
    EXPECT_EQ(read_file(place.data_dir / names[1]), bytes);

    c.fix_key();
    for (const char* id : {"p1", "p2", "p3"}) EXPECT_EQ(get(id), std::string("pw") + id[1]) << id;
    // Folded back into the one store under the key file's key. A store made under a stand-in
    // key (made while the key file was gone) is kept aside in its turn.
    const bool stand_in = c.name == "key file gone";
    if (!stand_in) EXPECT_EQ(get("p4"), "pw4");
    EXPECT_EQ(names_in(place.data_dir).size(), stand_in ? 2u : 1u);
    EXPECT_TRUE(plain());
  }
}

TEST_F(Credentials, DamagedFilesAreReportedAndKept) {
  ASSERT_TRUE(settings::store_password(place, "p1", "pw1"));
  const std::string good = read_file(enc());
  ASSERT_EQ(good.size(), 28u + 12u);
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"one byte short", good.substr(0, good.size() - 1)},
      {"12 bytes", good.substr(0, 12)},
      {"27 bytes", good.substr(0, 27)},
      {"empty", ""},
      {"nonce byte flipped", std::string(good).replace(3, 1, 1, char(good[3] ^ 0x01))},
      {"ciphertext byte flipped", std::string(good).replace(15, 1, 1, char(good[15] ^ 0x80))},
      {"tag byte flipped", std::string(good).replace(good.size() - 1, 1, 1, char(good.back() ^ 0x01))},
      {"one byte longer", good + "x"},
      {"sealed, not a map of strings", seal(R"({"p1":5})", key())},
      {"sealed, trailing text", seal(R"({"p1":"pw1"} x)", key())},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(enc(), c.bytes);
    std::string why = unreadable("p1");
    EXPECT_NE(why.find("credentials.enc"), std::string::npos) << why;
    ASSERT_TRUE(settings::delete_password(place, "p1"));
    EXPECT_EQ(read_file(enc()), c.bytes);  // left as it is
  }
  write_file(enc(), seal(R"({"p1":"sealed"})", key()));
  EXPECT_EQ(get("p1"), "sealed");
}

TEST_F(Credentials, AKeyFileThatCannotBeUsedIsNeverReplaced) {
  ASSERT_TRUE(settings::store_password(place, "p1", "pw1"));
  const std::string bytes = read_file(enc());
  const std::string good = key();
  write_file(place.key_file, "short");
  EXPECT_NE(unreadable("p1").find(place.key_file.string()), std::string::npos);
  auto r = settings::store_password(place, "p2", "pw2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to write credentials: ", 0), 0u) << r.error();
  EXPECT_EQ(read_file(place.key_file), "short");
  EXPECT_EQ(read_file(enc()), bytes);
  write_file(place.key_file, good);
  EXPECT_EQ(get("p1"), "pw1");
}

TEST_F(Credentials, StoresOfEarlierVersionsMoveOverOnce) {
  struct Case {
    std::string name, file, content;
  } cases[] = {
      {"encrypted under the earlier key", "credentials.enc", seal(R"({"p1":"old","p2":"two"})", old_key("host-a", "alice"))},
      {"plain, base64 with a final newline", "credentials.json",
       base64::encode(std::string(R"({"p1":"old","p2":"two"})")) + "\n"},
      {"plain JSON", "credentials.json", " {\"p1\": \"old\", \"p2\": \"two\"}\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(place.data_dir);
    write_file(place.data_dir / c.file, c.content);
    EXPECT_EQ(get("p1"), "old");  // one read is enough
    EXPECT_EQ(names_in(place.data_dir), std::vector<std::string>{"credentials.enc"});
    EXPECT_EQ(plain(), R"({"p1":"old","p2":"two"})");
    EXPECT_FALSE(open_sealed(read_file(enc()), old_key("host-a", "alice")));
    EXPECT_EQ(get("p2"), "two");
  }

  // A plain file that does not read stays, and is not reported as a store.
  fs::remove_all(place.data_dir);
  const std::string text = base64::encode(std::string("not json at all"));
  write_file(place.data_dir / "credentials.json", text);
  EXPECT_EQ(get("p1"), std::nullopt);
  EXPECT_EQ(read_file(place.data_dir / "credentials.json"), text);

  // With a readable store the plain file is not looked at.
  fs::remove_all(place.data_dir);
  fs::create_directories(place.data_dir);
  ASSERT_TRUE(settings::store_password(place, "p1", "current"));
  write_file(place.data_dir / "credentials.json", R"({"p1":"legacy","p9":"legacy"})");
  EXPECT_EQ(get("p1"), "current");
  EXPECT_EQ(get("p9"), std::nullopt);
  EXPECT_TRUE(on_disk(place.data_dir / "credentials.json"));

  // A move whose save fails keeps the old file for the next try.
  fs::remove_all(place.data_dir);
  write_file(place.data_dir / "credentials.json", R"({"p1":"legacy"})");
  write_file(place.key_file, "no key");  // nothing can be written
  EXPECT_EQ(get("p1"), "legacy");
  EXPECT_TRUE(on_disk(place.data_dir / "credentials.json"));
  EXPECT_FALSE(on_disk(enc()));
}

TEST_F(Credentials, WriteFailureNamesTheCauseNotThePassword) {
  settings::CredentialPlace nowhere{place.data_dir / "missing", place.key_file};
  auto r = settings::store_password(nowhere, "p1", "hunter2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to write credentials: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("Failed to write credentials: ").size());
  EXPECT_EQ(r.error().find("hunter2"), std::string::npos);
}

TEST_F(Credentials, ForgettingRemovesTheKeyFile) {
  ASSERT_TRUE(settings::store_password(place, "p1", "pw1"));
  ASSERT_TRUE(settings::forget_credentials(place.key_file.parent_path()));
  EXPECT_FALSE(on_disk(place.key_file));
  EXPECT_TRUE(settings::forget_credentials(place.key_file.parent_path()));  // nothing left: fine
}

// The earlier versions' key, still made to read their stores.
TEST_F(Credentials, EarlierKeyDerivation) {
  EXPECT_EQ(key_text(settings::derive_legacy_key()), old_key("host-a", "alice"));
  // A set but empty machine name counts as set: the host name no longer enters.
  computer.set("");
  EXPECT_EQ(key_text(settings::derive_legacy_key()), old_key("", "alice"));
  computer.set("PC");
  username.set("bob");
  EXPECT_EQ(key_text(settings::derive_legacy_key()), old_key("PC", "bob"));
  // Values that are not valid Unicode are passed over.
  computer.set(std::nullopt);
  host.set("\xff");
  name.set("named");
  username.set(std::nullopt);
  user.set(std::nullopt);
  EXPECT_EQ(key_text(settings::derive_legacy_key()), old_key("named", ""));
}

TEST(CredentialCleansing, CleanseEmptiesTheText) {
  std::string s(100, 'x');
  s.resize(3);
  settings::cleanse(s);
  EXPECT_TRUE(s.empty());
}

}  // namespace
