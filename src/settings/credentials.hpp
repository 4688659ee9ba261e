#pragma once
// The encrypted password store "credentials.enc" (one password per profile id), and the
// one-time migration of the older plain "credentials.json".
//
// File layout: 12-byte random nonce, AES-256-GCM ciphertext of the map's compact JSON, 16-byte tag.
// Key: SHA-256 of the build's credential constant, the machine name (COMPUTERNAME, else HOSTNAME,
// else NAME), the user name (USERNAME, else USER) and the executable's path, concatenated.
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

CredentialKey derive_encryption_key();

// Never fails: an unreadable store falls back to the legacy file, then to the empty map.
CredentialMap load_credentials_file(const std::filesystem::path& data_dir);

// Errors: "Encryption error: …" / "Failed to write credentials: …". Never carries a password.
Result<void> save_credentials(const std::filesystem::path& data_dir, const CredentialMap& map);

// Overwrites the text's whole buffer before clearing it.
void cleanse(std::string& s);

}  // namespace brimble::settings
