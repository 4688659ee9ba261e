#include "settings/credentials.hpp"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/record.hpp"
#include "base/unicode.hpp"
#include "settings/file_io.hpp"

#ifndef BRIMBLE_CREDENTIAL_CONSTANT
#error "BRIMBLE_CREDENTIAL_CONSTANT must be set by the build"
#endif

namespace brimble::settings {

namespace fs = std::filesystem;

static_assert(sizeof(BRIMBLE_CREDENTIAL_CONSTANT) - 1 == 25, "the credential constant is 25 ASCII characters");

namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

void cleanse_node(json::Node& n) {
  cleanse(n.s);
  for (auto& e : n.items) cleanse_node(e);
  for (auto& [k, v] : n.members) {
    cleanse(k);
    cleanse_node(v);
  }
}

std::string openssl_error(const char* otherwise) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return otherwise;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// The first variable of the list that is set to valid Unicode text (the empty text counts).
const char* first_env(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v && unicode::is_valid_utf8(v)) return v;
  }
  return nullptr;
}

std::optional<std::string> executable_path() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Compact JSON of the map, built in one buffer that never moves, so no stray copy stays behind.
std::string map_json(const CredentialMap& map) {
  std::size_t cap = 2;
  for (auto& [k, v] : map.entries) cap += 6 * (k.size() + v.size()) + 6;
  std::string out;
  out.reserve(cap);
  out += '{';
  bool first = true;
  for (auto& [k, v] : map.entries) {
    if (!first) out += ',';
    first = false;
    out += '"';
    json::escape_into(out, k);
    out += "\":\"";
    json::escape_into(out, v);
    out += '"';
  }
  out += '}';
  return out;
}

// The map a JSON text holds, if it is an object of strings.
std::optional<CredentialMap> parse_map(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  auto tree = json::parse(text);
  if (!tree) return std::nullopt;
  std::optional<CredentialMap> out;
  if (tree->is_object()) {
    CredentialMap m;
    bool ok = true;
    for (auto& [k, v] : tree->members) {
      if (!v.is_string()) {
        ok = false;
        break;
      }
      m.entries[k] = v.s;  // a repeated id keeps its last password
    }
    if (ok) out = std::move(m);
  }
  cleanse_node(*tree);
  return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Result<std::string> encrypt(std::string_view plain, const CredentialKey& key) {
  std::string out(kNonce + plain.size() + kTag, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(buf, kNonce) != 1) return fail("Encryption error: " + openssl_error("no random bytes"));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), buf) != 1 ||
      EVP_EncryptUpdate(ctx.get(), buf + kNonce, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), buf + kNonce + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, buf + kNonce + plain.size()) != 1)
    return fail("Encryption error: " + openssl_error("cipher failure"));
  return out;
}

// The plaintext, cleansed by the caller.
Result<std::string> decrypt(std::string_view data, const CredentialKey& key) {
  if (data.size() <= kNonce) return fail("Credential data too short");
  if (data.size() < kNonce + kTag) return fail("Decryption error: " + std::string("authentication failed"));
  auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size() - kNonce - kTag;
  std::string plain(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), in) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonce, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag,
                                const_cast<unsigned char*>(in + kNonce + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) == 1;
  if (!ok) {
    cleanse(plain);
    return fail("Decryption error: " + openssl_error("authentication failed"));
  }
  return plain;
}

std::optional<CredentialMap> read_encrypted(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto data = read_file(file);
  if (!data) return std::nullopt;
  CredentialKey key = derive_encryption_key();
  auto plain = decrypt(*data, key);  // its report is dropped: an unreadable store reads as empty
  if (!plain) return std::nullopt;
  auto map = parse_map(*plain);
  cleanse(plain.value());
  return map;
}

std::optional<CredentialMap> read_legacy(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto text = read_file(file);
  if (!text) return std::nullopt;
  std::optional<CredentialMap> map;
  if (unicode::is_valid_utf8(*text)) {
    auto decoded = base64::decode(unicode::trim(*text));
    if (decoded) {
      map = parse_map(*decoded);
      cleanse(decoded.value());
    }
    if (!map) map = parse_map(*text);
  }
  cleanse(text.value());
  return map;
}

}  // namespace

void cleanse(std::string& s) {
  // Every byte the buffer owns, not just the current length.
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

CredentialMap::~CredentialMap() {
  for (auto& [k, v] : entries) cleanse(v);
}

CredentialKey::~CredentialKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

CredentialKey derive_encryption_key() {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  CredentialKey key;
  auto feed = [&](std::string_view s) { EVP_DigestUpdate(md.get(), s.data(), s.size()); };
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  feed(BRIMBLE_CREDENTIAL_CONSTANT);
  if (const char* machine = first_env({"COMPUTERNAME", "HOSTNAME", "NAME"})) feed(machine);
  if (const char* user = first_env({"USERNAME", "USER"})) feed(user);
  if (auto exe = executable_path()) feed(unicode::from_utf8_lossy(*exe));
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), key.bytes.data(), &len);
  return key;
}

Result<void> save_credentials(const fs::path& data_dir, const CredentialMap& map) {
  std::string plain = map_json(map);
  CredentialKey key = derive_encryption_key();
  auto data = encrypt(plain, key);
  cleanse(plain);
  if (!data) return fail(data.error());
  // Owner-only: the file is only as safe as the machine's other users allow.
  if (auto r = replace_file(data_dir / "credentials.enc", *data, 0600); !r)
    return fail("Failed to write credentials: " + r.error());
  return {};
}

CredentialMap load_credentials_file(const fs::path& data_dir) {
  if (auto m = read_encrypted(data_dir / "credentials.enc")) return std::move(*m);
  fs::path legacy = data_dir / "credentials.json";
  auto m = read_legacy(legacy);
  if (!m) return {};
  // Migrate once; a failed save keeps the legacy file for the next try.
  if (save_credentials(data_dir, *m)) ::unlink(legacy.c_str());
  return std::move(*m);
}

}  // namespace brimble::settings
