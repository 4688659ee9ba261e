#include <gtest/gtest.h>

#include <filesystem>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.hpp"
#include "settings/commands.hpp"
#include "settings/credentials.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;

namespace {

std::string sha256(const std::string& s) {
  unsigned char out[32];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), out, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string key_text(const settings::CredentialKey& k) {
  return std::string(reinterpret_cast<const char*>(k.bytes.data()), k.bytes.size());
}

std::string exe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// An independent reader of the file layout: nonce, ciphertext, tag.
std::optional<std::string> open_file(const std::string& data, const settings::CredentialKey& key) {
  if (data.size() < 28) return std::nullopt;
  auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size() - 28;
  std::string plain(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), in) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, in + 12, int(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(in + 12 + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// An independent writer of the same layout, with a fixed nonce.
std::string seal(const std::string& plain, const settings::CredentialKey& key) {
  std::string out(12 + plain.size() + 16, '\x07');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), buf);
  EVP_EncryptUpdate(ctx, buf + 12, &len, reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
  EVP_EncryptFinal_ex(ctx, buf + 12 + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, buf + 12 + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

class Credentials : public ::testing::Test {
 protected:
  // A known identity for the key; each variable is put back afterwards.
  EnvVar computer{"COMPUTERNAME", std::nullopt};
  EnvVar host{"HOSTNAME", "host-a"};
  EnvVar name{"NAME", std::nullopt};
  EnvVar username{"USERNAME", std::nullopt};
  EnvVar user{"USER", "alice"};
  TempDir d;
  fs::path enc() const { return d.path / "credentials.enc"; }
  fs::path legacy() const { return d.path / "credentials.json"; }
};

TEST_F(Credentials, KeyDerivation) {
  const std::string c = BRIMBLE_CREDENTIAL_CONSTANT;
  ASSERT_EQ(c.size(), 25u);
  EXPECT_EQ(key_text(settings::derive_encryption_key()), sha256(c + "host-a" + "alice" + exe()));
  // A set but empty machine name counts as set: the host name no longer enters.
  computer.set("");
  EXPECT_EQ(key_text(settings::derive_encryption_key()), sha256(c + "alice" + exe()));
  computer.set("PC");
  username.set("bob");
  EXPECT_EQ(key_text(settings::derive_encryption_key()), sha256(c + "PC" + "bob" + exe()));
  // Values that are not valid Unicode are passed over.
  computer.set(std::nullopt);
  host.set("\xff");
  name.set("named");
  username.set(std::nullopt);
  user.set(std::nullopt);
  EXPECT_EQ(key_text(settings::derive_encryption_key()), sha256(c + "named" + exe()));
}

TEST_F(Credentials, CommandsRoundTrip) {
  EXPECT_EQ(settings::get_password(d.path, "p1"), std::nullopt);
  EXPECT_FALSE(on_disk(enc()));  // reading creates nothing

  ASSERT_TRUE(settings::delete_password(d.path, "p1"));
  EXPECT_EQ(fs::file_size(enc()), 30u);  // the encrypted "{}"

  ASSERT_TRUE(settings::store_password(d.path, "p1", "s3cret \"quoted\" é"));
  ASSERT_TRUE(settings::store_password(d.path, "p2", ""));
  EXPECT_EQ(settings::get_password(d.path, "p1"), "s3cret \"quoted\" é");
  EXPECT_EQ(settings::get_password(d.path, "p2"), "");  // empty, not absent
  EXPECT_EQ(settings::get_password(d.path, "P1"), std::nullopt);
  ASSERT_TRUE(settings::store_password(d.path, "p1", "new"));
  EXPECT_EQ(settings::get_password(d.path, "p1"), "new");
  EXPECT_EQ(settings::get_password(d.path, "p2"), "");

  // The layout as stored: nonce, AES-256-GCM of the compact map, tag; owner-only.
  auto plain = open_file(read_file(enc()), settings::derive_encryption_key());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, R"({"p1":"new","p2":""})");
  EXPECT_EQ(fs::file_size(enc()), 28 + plain->size());
  struct stat st;
  ASSERT_EQ(::stat(enc().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(settings::delete_password(d.path, "p1"));
  EXPECT_EQ(settings::get_password(d.path, "p1"), std::nullopt);
  EXPECT_EQ(settings::get_password(d.path, "p2"), "");
  for (auto& e : fs::directory_iterator(d.path))  // no temporary file left behind
    EXPECT_EQ(e.path().filename(), "credentials.enc");
}

TEST_F(Credentials, FileModeIsOwnerOnlyWhateverTheMask) {
  mode_t old = ::umask(0);
  auto r = settings::store_password(d.path, "p", "x");
  ::umask(old);
  ASSERT_TRUE(r);
  struct stat st;
  ASSERT_EQ(::stat(enc().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Credentials, TwoSavesOfOneMapDiffer) {
  settings::CredentialMap m;
  m.entries = {{"p1", "pw1"}, {"p2", "pw2"}};
  ASSERT_TRUE(settings::save_credentials(d.path, m));
  std::string first = read_file(enc());
  ASSERT_TRUE(settings::save_credentials(d.path, m));
  std::string second = read_file(enc());
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12));  // fresh nonce
  EXPECT_NE(first, second);
  for (const std::string* bytes : {&first, &second}) {
    write_file(enc(), *bytes);
    EXPECT_EQ(settings::load_credentials_file(d.path).entries, m.entries);
  }
}

TEST_F(Credentials, DamagedFilesReadAsEmpty) {
  settings::CredentialMap m;
  m.entries = {{"p1", "pw1"}};
  ASSERT_TRUE(settings::save_credentials(d.path, m));
  const std::string good = read_file(enc());
  ASSERT_EQ(good.size(), 28u + 12u);
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"one byte short", good.substr(0, good.size() - 1)},
      {"12 bytes", good.substr(0, 12)},
      {"13 bytes", good.substr(0, 13)},
      {"27 bytes", good.substr(0, 27)},
      {"empty", ""},
      {"nonce byte flipped", std::string(good).replace(3, 1, 1, char(good[3] ^ 0x01))},
      {"ciphertext byte flipped", std::string(good).replace(15, 1, 1, char(good[15] ^ 0x80))},
      {"tag byte flipped", std::string(good).replace(good.size() - 1, 1, 1, char(good.back() ^ 0x01))},
      {"one byte longer", good + "x"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(enc(), c.bytes);
    EXPECT_TRUE(settings::load_credentials_file(d.path).entries.empty());
    EXPECT_EQ(settings::get_password(d.path, "p1"), std::nullopt);
    EXPECT_EQ(read_file(enc()), c.bytes);  // left as it is
  }
  // Sound encryption of something that is not a map of strings: unreadable as well.
  for (const char* inner : {R"({"p1":5})", R"(["p1"])", R"({"p1":"pw1"} x)"}) {
    write_file(enc(), seal(inner, settings::derive_encryption_key()));
    EXPECT_TRUE(settings::load_credentials_file(d.path).entries.empty()) << inner;
  }
  write_file(enc(), seal(R"({"p1":"sealed"})", settings::derive_encryption_key()));
  EXPECT_EQ(settings::get_password(d.path, "p1"), "sealed");
}

TEST_F(Credentials, AnotherUserOrMachineGivesAnEmptyStore) {
  ASSERT_TRUE(settings::store_password(d.path, "p1", "pw1"));
  user.set("mallory");
  EXPECT_EQ(settings::get_password(d.path, "p1"), std::nullopt);
  user.set("alice");
  computer.set("");  // the host name no longer enters
  EXPECT_EQ(settings::get_password(d.path, "p1"), std::nullopt);
  computer.set(std::nullopt);
  EXPECT_EQ(settings::get_password(d.path, "p1"), "pw1");  // the file was never touched
}

TEST_F(Credentials, LegacyFileIsMigratedAndRemoved) {
  struct Case {
    std::string name, text;
  } cases[] = {
      {"base64 with a final newline", base64::encode(std::string(R"({"p1":"old","p2":"two"})")) + "\n"},
      {"plain JSON", " {\"p1\": \"old\", \"p2\": \"two\"}\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path / "credentials.json", c.text);
    write_file(dir.path / "credentials.enc", "garbage that does not decrypt");
    EXPECT_EQ(settings::get_password(dir.path, "p1"), "old");  // one read is enough
    EXPECT_FALSE(on_disk(dir.path / "credentials.json"));
    auto plain = open_file(read_file(dir.path / "credentials.enc"), settings::derive_encryption_key());
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, R"({"p1":"old","p2":"two"})");
    EXPECT_EQ(settings::get_password(dir.path, "p2"), "two");
  }
}

TEST_F(Credentials, LegacyFileThatDoesNotReadStays) {
  const std::string text = base64::encode(std::string("not json at all"));
  write_file(legacy(), text);
  EXPECT_TRUE(settings::load_credentials_file(d.path).entries.empty());
  EXPECT_EQ(read_file(legacy()), text);
  EXPECT_FALSE(on_disk(enc()));

  // With a readable store the legacy file is not looked at.
  fs::remove(legacy());
  ASSERT_TRUE(settings::store_password(d.path, "p1", "current"));
  write_file(legacy(), R"({"p1":"legacy"})");
  EXPECT_EQ(settings::get_password(d.path, "p1"), "current");
  EXPECT_TRUE(on_disk(legacy()));

  // A migration whose save fails keeps the legacy file for the next try.
  TempDir other;
  write_file(other.path / "credentials.json", R"({"p1":"legacy"})");
  fs::create_directories(other.path / "credentials.enc");  // a folder: cannot be replaced
  EXPECT_EQ(settings::get_password(other.path, "p1"), "legacy");
  EXPECT_TRUE(on_disk(other.path / "credentials.json"));
}

TEST_F(Credentials, WriteFailureNamesTheCauseNotThePassword) {
  auto r = settings::store_password(d.path / "missing", "p1", "hunter2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to write credentials: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("Failed to write credentials: ").size());
  EXPECT_EQ(r.error().find("hunter2"), std::string::npos);
}

TEST(CredentialCleansing, CleanseEmptiesTheText) {
  std::string s(100, 'x');
  s.resize(3);
  settings::cleanse(s);
  EXPECT_TRUE(s.empty());
}

}  // namespace
