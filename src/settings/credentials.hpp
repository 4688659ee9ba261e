#pragma once
// The password store: one password per profile id.
//
// Passwords go to the desktop's keyring (the Secret Service on the session bus) whenever one
// answers there. Otherwise they go to "credentials.enc" in the data folder, encrypted under a
// random key made once and kept in a file of its own outside that folder, so the data folder
// alone (a copy, a backup) reveals nothing.
//
// credentials.enc: 12-byte random nonce, AES-256-GCM ciphertext of the map's compact JSON, 16-byte tag.
//
// Older stores are read and moved over, without loss: credentials.enc under the key that earlier
// versions derived (SHA-256 of the build's constant, the machine and user names and the
// executable's path), and the plain credentials.json.
//
// A store that does not open is never written over. It stays as it is; when a new password must
// be stored beside it on the file road it is kept aside as "credentials.enc.unreadable-<stamp>".
// Every command looks at it again, folds it back in once it opens, and a look-up that finds
// nothing says that stored passwords could not be read.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace brimble::settings {

// Profile id to password. Its texts are cleansed when it goes.
class CredentialMap {
 public:
  CredentialMap() = default;
  CredentialMap(const CredentialMap&) = default;
  CredentialMap(CredentialMap&&) = default;
  CredentialMap& operator=(const CredentialMap&) = default;
  CredentialMap& operator=(CredentialMap&&) = default;
  ~CredentialMap();

  std::map<std::string, std::string> entries;
};

// 32 key bytes, cleansed when it goes.
struct CredentialKey {
  ~CredentialKey();
  std::array<std::uint8_t, 32> bytes{};
};

// Where the store lives: the data folder (credentials.enc) and the key file of the file road.
struct CredentialPlace {
  std::filesystem::path data_dir;
  std::filesystem::path key_file;
};

// The key file in the program's configuration folder.
std::filesystem::path credential_key_file(const std::filesystem::path& config_dir);

// The key earlier versions derived for the running program; kept only to read their stores.
CredentialKey derive_legacy_key();

// Whether a Secret Service is on the session bus now (asked without starting one).
bool secret_service_answers();

// The commands. They block (file and D-Bus work): run them off the UI thread and without the
// state lock. Calls are serialised among themselves.
// Errors: "Failed to write credentials: …", "Encryption error: …" (store and delete),
// "Stored passwords could not be read: …" (look-up). None ever carries a password.
Result<void> store_password(const CredentialPlace& place, const std::string& profile_id, const std::string& password);
Result<std::optional<std::string>> get_password(const CredentialPlace& place, const std::string& profile_id);
Result<void> delete_password(const CredentialPlace& place, const std::string& profile_id);

// For the wipe: removes every password of this program from the keyring and the key file in
// `config_dir`. The error names what stayed.
Result<void> forget_credentials(const std::optional<std::filesystem::path>& config_dir);

// Overwrites the text's whole buffer before clearing it.
void cleanse(std::string& s);

}  // namespace brimble::settings
