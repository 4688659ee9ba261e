#include "settings/credentials.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gio/gio.h>
#include <initializer_list>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/base64.hpp"
#include "base/files.hpp"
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
constexpr const char* kStoreFile = "credentials.enc";
constexpr const char* kLegacyFile = "credentials.json";
constexpr const char* kAsidePrefix = "credentials.enc.unreadable-";
constexpr const char* kKeyFile = "credentials.key";
constexpr const char* kUnreadable = "Stored passwords could not be read: ";
constexpr const char* kWriteFailed = "Failed to write credentials: ";

// One command at a time: the file road reads, changes and writes the whole store.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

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

CredentialKey legacy_key_for(const std::optional<std::string>& exe) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  CredentialKey key;
  auto feed = [&](std::string_view s) { EVP_DigestUpdate(md.get(), s.data(), s.size()); };
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  feed(BRIMBLE_CREDENTIAL_CONSTANT);
  if (const char* machine = first_env({"COMPUTERNAME", "HOSTNAME", "NAME"})) feed(machine);
  if (const char* user = first_env({"USERNAME", "USER"})) feed(user);
  if (exe) feed(unicode::from_utf8_lossy(*exe));
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), key.bytes.data(), &len);
  return key;
}

// The earlier versions' keys this process can make: its own path, and that path with or without
// the mark the system gives a replaced executable (a copy that saved while an upgrade ran).
std::vector<CredentialKey> legacy_keys() {
  std::vector<CredentialKey> keys;
  auto exe = executable_path();
  keys.push_back(legacy_key_for(exe));
  if (exe) {
    constexpr std::string_view kDeleted = " (deleted)";
    std::string other = exe->ends_with(kDeleted) ? exe->substr(0, exe->size() - kDeleted.size()) : *exe + std::string(kDeleted);
    keys.push_back(legacy_key_for(other));
  }
  return keys;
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

// The plaintext (cleansed by the caller), if the data opens under the key.
std::optional<std::string> decrypt(std::string_view data, const CredentialKey& key) {
  if (data.size() < kNonce + kTag) return std::nullopt;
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
  ERR_clear_error();
  if (!ok) {
    cleanse(plain);
    return std::nullopt;
  }
  return plain;
}

bool on_disk(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// The key file

struct KeyFile {
  enum class State { Missing, Usable, Unusable } state = State::Missing;
  CredentialKey key;
  std::string why;  // Unusable: the cause
};

void read_key(const fs::path& file, KeyFile& out) {
  out.state = KeyFile::State::Missing;
  if (!on_disk(file)) return;
  out.state = KeyFile::State::Unusable;
  auto data = read_file(file);
  if (!data) {
    out.why = data.error();
    return;
  }
  if (data->size() == out.key.bytes.size()) {
    std::memcpy(out.key.bytes.data(), data->data(), out.key.bytes.size());
    out.state = KeyFile::State::Usable;
  } else {
    out.why = "it holds no key";
  }
  cleanse(data.value());
}

void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Makes the key file, owner-only. It is linked into place, so a key that another copy of the
// program made meanwhile is never replaced: that one is used instead.
Result<void> make_key(const fs::path& file, KeyFile& out) {
  if (auto r = make_private_dirs(file.parent_path()); !r) return fail(r.error());
  if (RAND_bytes(out.key.bytes.data(), static_cast<int>(out.key.bytes.size())) != 1)
    return fail(openssl_error("no random bytes"));
  fs::path tmp;
  int fd = open_temp_beside(file, 0600, tmp);
  if (fd < 0) return fail(os_error(errno));
  std::string_view bytes(reinterpret_cast<const char*>(out.key.bytes.data()), out.key.bytes.size());
  int err = 0;
  if (!files::write_all(fd, bytes)) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (!err && ::link(tmp.c_str(), file.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());
  if (err == EEXIST) {
    read_key(file, out);
    if (out.state == KeyFile::State::Usable) return {};
    return fail("the key file " + file.string() + " cannot be used: " + out.why);
  }
  if (err) return fail(os_error(err));
  sync_folder(file.parent_path());
  out.state = KeyFile::State::Usable;
  return {};
}

// ---------------------------------------------------------------------------
// The files of the data folder

// What the data folder's store files hold.
struct Files {
  bool main_present = false;
  bool main_opened = false;
  bool main_under_key = false;  // opened under the key file's key (else under an earlier one)
  CredentialMap map;            // the main store's entries, then what the others add
  std::vector<fs::path> folded;  // read files besides the main one, whose entries are in `map`
  std::vector<std::string> unread;  // names of the store files that did not open

  bool needs_move() const { return (main_opened && !main_under_key) || !folded.empty(); }
};

// The map an encrypted store holds, and whether the first key opened it.
std::optional<CredentialMap> open_store(const fs::path& file, const std::vector<const CredentialKey*>& keys,
                                        bool& first_key) {
  auto data = read_file(file);
  if (!data) return std::nullopt;
  std::optional<CredentialMap> map;
  for (std::size_t i = 0; i < keys.size() && !map; ++i) {
    auto plain = decrypt(*data, *keys[i]);
    if (!plain) continue;
    map = parse_map(*plain);
    cleanse(*plain);
    first_key = i == 0;
  }
  return map;
}

std::optional<CredentialMap> read_legacy(const fs::path& file) {
  if (!on_disk(file)) return std::nullopt;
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

// Entries of `more` whose ids `into` does not hold yet.
void fold(CredentialMap& into, const CredentialMap& more) {
  for (auto& [k, v] : more.entries) into.entries.try_emplace(k, v);
}

Files read_files(const CredentialPlace& place, const KeyFile& key) {
  Files f;
  std::vector<CredentialKey> older = legacy_keys();
  std::vector<const CredentialKey*> keys;
  if (key.state == KeyFile::State::Usable) keys.push_back(&key.key);
  for (auto& k : older) keys.push_back(&k);
  bool first = false;

  fs::path main = place.data_dir / kStoreFile;
  if (on_disk(main)) {
    f.main_present = true;
    if (auto m = open_store(main, keys, first)) {
      f.main_opened = true;
      f.main_under_key = first && key.state == KeyFile::State::Usable;
      f.map = std::move(*m);
    } else {
      f.unread.push_back(kStoreFile);
    }
  }
  std::vector<fs::path> asides;
  std::error_code ec;
  for (fs::directory_iterator it(place.data_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(kAsidePrefix)) asides.push_back(it->path());
  std::sort(asides.begin(), asides.end());
  for (const fs::path& a : asides) {
    if (auto m = open_store(a, keys, first)) {
      fold(f.map, *m);
      f.folded.push_back(a);
    } else {
      f.unread.push_back(a.filename().string());
    }
  }
  // The plain store is read only while no encrypted one opens.
  fs::path legacy = place.data_dir / kLegacyFile;
  if (!f.main_opened)
    if (auto m = read_legacy(legacy)) {
      fold(f.map, *m);
      f.folded.push_back(legacy);
    }
  return f;
}

std::string unreadable_text(const Files& f, const CredentialPlace& place, const KeyFile& key) {
  std::string names;
  for (const auto& n : f.unread) names += (names.empty() ? "" : ", ") + n;
  std::string why = key.state == KeyFile::State::Unusable
                        ? "the key file " + place.key_file.string() + " cannot be used (" + key.why + ")"
                        : "they do not open with the key in " + place.key_file.string();
  return kUnreadable + why + ". " + names + " in " + place.data_dir.string() + " is kept as it is.";
}

// Writes `map` as the main store under the key file's key (made when missing). A main store that
// does not open is kept aside first; the files folded into `map` go once it is written.
Result<void> write_files(const CredentialPlace& place, const Files& f, KeyFile& key, const CredentialMap& map) {
  if (key.state == KeyFile::State::Unusable)
    return fail(kWriteFailed + ("the key file " + place.key_file.string() + " cannot be used: " + key.why));
  if (key.state == KeyFile::State::Missing)
    if (auto r = make_key(place.key_file, key); !r) return fail(kWriteFailed + r.error());
  std::string plain = map_json(map);
  auto data = encrypt(plain, key.key);
  cleanse(plain);
  if (!data) return fail(data.error());
  fs::path main = place.data_dir / kStoreFile;
  if (f.main_present && !f.main_opened)
    if (auto r = keep_aside(main); !r) return fail(kWriteFailed + r.error());
  // Owner-only: the file is only as safe as the machine's other users allow.
  if (auto r = replace_file(main, *data, 0600); !r) return fail(kWriteFailed + r.error());
  for (const fs::path& p : f.folded) ::unlink(p.c_str());
  return {};
}

// ---------------------------------------------------------------------------
// The keyring

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v;
    std::memset(&v, 0, sizeof v);
    v.name = "org.brimble.desktop.Password";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0].name = "profile-id";
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return v;
  }();
  return &s;
}

std::string take_error(GError* e) {
  std::string m = e && e->message ? e->message : "no answer";
  if (e) g_error_free(e);
  return m;
}

Result<std::optional<std::string>> keyring_lookup(const std::string& id) {
  GError* err = nullptr;
  gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "profile-id", id.c_str(), nullptr);
  if (err) return fail(take_error(err));
  if (!pw) return std::optional<std::string>{};
  std::optional<std::string> out(pw);
  secret_password_free(pw);
  return out;
}

Result<void> keyring_store(const std::string& id, const std::string& password) {
  GError* err = nullptr;
  std::string label = "Brimble game password (profile " + id + ")";
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                  &err, "profile-id", id.c_str(), nullptr))
    return fail(take_error(err));
  return {};
}

// Removes the id's password, or every one of this program's with no id.
Result<void> keyring_clear(const std::string* id) {
  GError* err = nullptr;
  if (id)
    secret_password_clear_sync(schema(), nullptr, &err, "profile-id", id->c_str(), nullptr);
  else
    secret_password_clear_sync(schema(), nullptr, &err, nullptr);
  if (err) return fail(take_error(err));
  return {};
}

// Moves what the data folder's files hold into the keyring; the keyring's own entries win.
// The files go only once every entry is in; until then they stay and the next command tries
// again. An unreadable store stays where it is.
void move_files_to_keyring(const CredentialPlace& place, const Files& f) {
  for (auto& [id, pw] : f.map.entries) {
    auto have = keyring_lookup(id);
    if (!have) return;
    if (!*have && !keyring_store(id, pw)) return;
    if (*have) cleanse(**have);
  }
  if (f.main_opened) ::unlink((place.data_dir / kStoreFile).c_str());
  for (const fs::path& p : f.folded) ::unlink(p.c_str());
}

struct State {
  KeyFile key;
  Files files;
  bool keyring = false;
};

State open_state(const CredentialPlace& place) {
  State st;
  st.keyring = secret_service_answers();
  read_key(place.key_file, st.key);
  st.files = read_files(place, st.key);
  if (st.keyring && (st.files.main_opened || !st.files.folded.empty())) move_files_to_keyring(place, st.files);
  return st;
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

fs::path credential_key_file(const fs::path& config_dir) { return config_dir / kKeyFile; }

CredentialKey derive_legacy_key() { return legacy_key_for(executable_path()); }

bool secret_service_answers() {
  // No bus address of its own: GLib would launch a bus just for this question.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool have_bus = address && !g_str_has_prefix(address, "autolaunch:");
  g_free(address);
  if (!have_bus) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // The keyring shares this connection; a bus that goes away must not end the program.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return owned;
}

Result<void> store_password(const CredentialPlace& place, const std::string& profile_id, const std::string& password) {
  std::lock_guard lock(store_mutex());
  State st = open_state(place);
  if (st.keyring) {
    if (auto r = keyring_store(profile_id, password); !r) return fail(kWriteFailed + r.error());
    return {};
  }
  CredentialMap map = st.files.map;
  std::string& slot = map.entries[profile_id];
  cleanse(slot);
  slot = password;
  return write_files(place, st.files, st.key, map);
}

Result<std::optional<std::string>> get_password(const CredentialPlace& place, const std::string& profile_id) {
  std::lock_guard lock(store_mutex());
  State st = open_state(place);
  std::optional<std::string> found;
  if (st.keyring) {
    auto r = keyring_lookup(profile_id);
    if (!r) return fail(kUnreadable + ("the keyring answered: " + r.error()));
    found = std::move(*r);
  } else if (st.files.needs_move()) {
    (void)write_files(place, st.files, st.key, st.files.map);  // moved over once; tried again if it fails
  }
  if (!found)
    if (auto it = st.files.map.entries.find(profile_id); it != st.files.map.entries.end()) found = it->second;
  if (!found && !st.files.unread.empty()) return fail(unreadable_text(st.files, place, st.key));
  return found;
}

Result<void> delete_password(const CredentialPlace& place, const std::string& profile_id) {
  std::lock_guard lock(store_mutex());
  State st = open_state(place);
  if (st.keyring) {
    if (auto r = keyring_clear(&profile_id); !r) return fail(kWriteFailed + r.error());
    return {};
  }
  // Nothing readable to remove it from: an unreadable store is left exactly as it is.
  if (st.files.main_present && !st.files.main_opened && !st.files.needs_move()) return {};
  CredentialMap map = st.files.map;
  if (auto it = map.entries.find(profile_id); it != map.entries.end()) {
    cleanse(it->second);
    map.entries.erase(it);
  }
  return write_files(place, st.files, st.key, map);
}

Result<void> forget_credentials(const std::optional<fs::path>& config_dir) {
  std::lock_guard lock(store_mutex());
  std::string left;
  if (secret_service_answers())
    if (auto r = keyring_clear(nullptr); !r) left = "the passwords in the keyring (" + r.error() + ")";
  if (config_dir) {
    fs::path key = credential_key_file(*config_dir);
    // ENOTDIR: something in its place is no folder, so no key file is there either.
    if (::unlink(key.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
      int err = errno;
      left += (left.empty() ? "" : "; ") + key.string() + " (" + os_error(err) + ")";
    }
  }
  if (!left.empty()) return fail("Could not remove the stored passwords: " + left);
  return {};
}

}  // namespace brimble::settings
