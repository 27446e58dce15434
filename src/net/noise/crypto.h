// The primitives of Noise_XX_25519_ChaChaPoly_SHA256 on OpenSSL: X25519 key
// pairs and agreement, SHA-256, HMAC-SHA-256/HKDF as Noise defines it, and
// the CipherState (ChaCha20-Poly1305 with a 64-bit counting nonce).
// Internal to the Noise code. A CipherState is used by one task at a time.
#ifndef ORVIK_NET_NOISE_CRYPTO_H_
#define ORVIK_NET_NOISE_CRYPTO_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct evp_pkey_st;
struct evp_cipher_ctx_st;

namespace orvik::net::noise {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kHashBytes = 32;
inline constexpr std::size_t kTagBytes = 16;

using Key = std::array<std::uint8_t, kKeyBytes>;
using Hash = std::array<std::uint8_t, kHashBytes>;

class X25519KeyPair {
 public:
  static std::optional<X25519KeyPair> generate();
  const Key& public_key() const { return public_key_; }
  // The shared secret with `remote`; nothing when the agreement fails (e.g. a
  // low-order remote key giving an all-zero secret).
  std::optional<Key> agree(const Key& remote) const;

 private:
  X25519KeyPair(std::shared_ptr<evp_pkey_st> key, const Key& pub) : key_(std::move(key)), public_key_(pub) {}
  std::shared_ptr<evp_pkey_st> key_;
  Key public_key_{};
};

Hash sha256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {});
// Noise's HKDF with two outputs.
std::pair<Hash, Hash> hkdf2(const Hash& chaining_key, std::span<const std::uint8_t> input);

class CipherState {
 public:
  CipherState();
  ~CipherState();
  CipherState(CipherState&&) noexcept;
  CipherState& operator=(CipherState&&) noexcept;

  void initialize_key(const Key& key);
  bool has_key() const { return has_key_; }
  std::uint64_t nonce() const { return nonce_; }
  void set_nonce_for_tests(std::uint64_t n) { nonce_ = n; }

  // Appends ciphertext+tag (or the plaintext when there is no key yet) to
  // `out`. Fails once the nonce has reached 2^64 - 1.
  bool encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                       std::vector<std::uint8_t>& out);
  // Bytes of plaintext in a ciphertext of `ciphertext_size` bytes (0 when it
  // is too short to hold a tag).
  std::size_t plaintext_size(std::size_t ciphertext_size) const {
    if (!has_key_) return ciphertext_size;
    return ciphertext_size < kTagBytes ? 0 : ciphertext_size - kTagBytes;
  }
  // Writes the plaintext to the start of `out`, which holds at least
  // plaintext_size(ciphertext.size()) bytes; fails as decrypt_with_ad does,
  // leaving `out` unspecified.
  bool decrypt_into(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                    std::span<std::uint8_t> out);
  // Appends the plaintext to `out`; fails on a bad tag or a spent nonce (the
  // nonce only advances on success).
  bool decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                       std::vector<std::uint8_t>& out);

 private:
  std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> ctx_;
  Key key_{};
  bool has_key_ = false;
  std::uint64_t nonce_ = 0;
};

}  // namespace orvik::net::noise

#endif  // ORVIK_NET_NOISE_CRYPTO_H_
