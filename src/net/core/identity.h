// Ed25519 identity key pair (OpenSSL), as a node's peer id and its signatures
// (the Noise static-key signature, gossip messages) use it.
// Copies share one immutable OpenSSL key, so a copy may be handed to another
// component and used from any thread. Failures come back as empty optionals.
#ifndef ORVIK_NET_CORE_IDENTITY_H_
#define ORVIK_NET_CORE_IDENTITY_H_

#include <memory>
#include <optional>
#include <span>

#include "net/core/identity_public_key.h"

struct evp_pkey_st;

namespace orvik::net {

class Ed25519KeyPair {
 public:
  // A fresh random key pair.
  static std::optional<Ed25519KeyPair> generate();
  // The key pair of a 32-byte private seed (RFC 8032); for tests and vectors.
  static std::optional<Ed25519KeyPair> from_seed(std::span<const std::uint8_t, 32> seed);

  const Ed25519PublicKey& public_key() const { return public_key_; }
  // The libp2p public-key record of public_key() (36 bytes).
  std::vector<std::uint8_t> public_key_record() const { return encode_public_key_record(public_key_); }
  std::optional<Ed25519Signature> sign(std::span<const std::uint8_t> message) const;

 private:
  Ed25519KeyPair(std::shared_ptr<evp_pkey_st> key, const Ed25519PublicKey& public_key)
      : key_(std::move(key)), public_key_(public_key) {}

  std::shared_ptr<evp_pkey_st> key_;
  Ed25519PublicKey public_key_{};
};

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_IDENTITY_H_
