/*
 * Wraps OpenSSL's Ed25519 primitives. A key pair comes from fresh randomness or a 32-byte seed,
 * and its raw 32-byte public key is read back before the pair is built, so every pair carries the
 * public key OpenSSL derived from its private key. The OpenSSL key sits behind a shared_ptr whose
 * deleter frees it, so copies of a pair share one key. Signing and verifying use OpenSSL's
 * one-shot digest-sign calls with a null digest, which is how OpenSSL runs Ed25519.
 */
#include "net/core/identity.h"

#include <openssl/evp.h>

namespace orvik::net {

namespace {

// Ties the key's lifetime to the shared_ptr, so the last copy of a key pair frees it.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

std::optional<Ed25519PublicKey> raw_public_key(EVP_PKEY* key) {
  Ed25519PublicKey out;
  std::size_t length = out.size();
  // length goes in as the buffer size and comes back as the number of bytes written; anything but
  // exactly 32 is refused.
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &length) != 1 || length != out.size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Ed25519KeyPair> Ed25519KeyPair::generate() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  // Any failure of the context, the init or the key generation gives an empty optional, and no key
  // is left to free.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return std::nullopt;
  auto key = own(raw);
  auto pub = raw_public_key(key.get());
  if (!pub) return std::nullopt;
  return Ed25519KeyPair(std::move(key), *pub);
}

std::optional<Ed25519KeyPair> Ed25519KeyPair::from_seed(std::span<const std::uint8_t, 32> seed) {
  // OpenSSL derives the public key from the seed; a null key means the seed was not taken.
  EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (raw == nullptr) return std::nullopt;
  auto key = own(raw);
  auto pub = raw_public_key(key.get());
  if (!pub) return std::nullopt;
  return Ed25519KeyPair(std::move(key), *pub);
}

std::optional<Ed25519Signature> Ed25519KeyPair::sign(std::span<const std::uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Ed25519Signature sig;
  std::size_t length = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &length, message.data(), message.size()) != 1 || length != sig.size()) {
    return std::nullopt;
  }
  return sig;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  // A signature of any length but 64 bytes is refused before OpenSSL is asked.
  if (signature.size() != Ed25519Signature{}.size()) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace orvik::net
