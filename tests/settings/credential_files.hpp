/*
 * Seals and opens password stores straight through OpenSSL, so the store's tests can check its
 * files without its own code. seal() makes what open_sealed() reads: a 12-byte nonce, the
 * ciphertext, then a 16-byte tag. old_key() hashes names and executable path into a key for either
 * of them.
 */
#pragma once
// An independent reader and writer of the password store's file layout (nonce, AES-256-GCM
// ciphertext, tag), and the key that earlier versions derived, for the store's tests.
#include <optional>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>

namespace brimble::testing {

// Returns the 32 raw bytes, not hex, which is just the length of an AES-256 key.
inline std::string sha256(const std::string& s) {
  unsigned char out[32];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), out, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

inline std::string own_exe() {
  char buf[4096];
  // readlink adds no terminating zero, so the length has to come from its result.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The earlier versions' key, for the given machine and user names and this executable.
inline std::string old_key(const std::string& machine, const std::string& user, const std::string& exe = own_exe()) {
  return sha256(std::string(BRIMBLE_CREDENTIAL_CONSTANT) + machine + user + exe);
}

inline std::optional<std::string> open_sealed(const std::string& data, const std::string& key) {
  // 28 is nonce plus tag; less would make n below wrap around. Exactly 28 is an empty text.
  if (data.size() < 28 || key.size() != 32) return std::nullopt;
  auto* in = reinterpret_cast<const unsigned char*>(data.data());
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t n = data.size() - 28;
  std::string plain(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, in) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, in + 12, int(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(in + 12 + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Decrypted bytes count only once the final step has verified the tag.
  if (!ok) return std::nullopt;
  return plain;
}

// With a fixed nonce.
inline std::string seal(const std::string& plain, const std::string& key) {
  // The first 12 bytes keep this fill and serve as the nonce.
  std::string out(12 + plain.size() + 16, '\x07');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), buf);
  EVP_EncryptUpdate(ctx, buf + 12, &len, reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
  EVP_EncryptFinal_ex(ctx, buf + 12 + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, buf + 12 + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

}  // namespace brimble::testing
