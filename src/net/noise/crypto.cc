/*
 * Wraps OpenSSL for the Noise primitives: X25519 keys and agreement, SHA-256, HMAC-SHA-256 with
 * the two-output HKDF built on it, and a ChaCha20-Poly1305 CipherState. The handshake passes
 * agreed secrets through hkdf2 into initialize_key, which resets the nonce to 0. Each successful
 * encrypt or decrypt uses the current nonce and then advances it by one, while a failed one leaves
 * it where it was. Until a key is set, the CipherState passes bytes through unchanged.
 */
#include "net/noise/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace orvik::net::noise {

namespace {

// Both directions refuse to run at this nonce, so one key covers at most 2^64 - 1 messages.
constexpr std::uint64_t kMaxNonce = ~std::uint64_t{0};  // reserved by Noise

// Builds the 96-bit nonce Noise uses with ChaCha20-Poly1305: four zero bytes, then the counter in
// little-endian order. For example, n = 0x0102 sets bytes 4 and 5 to 0x02 and 0x01, and all other
// bytes are 0.
std::array<std::uint8_t, 12> nonce_bytes(std::uint64_t n) {
  std::array<std::uint8_t, 12> iv{};
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return iv;
}

Hash hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // HMAC(key, a || b) without building the concatenation.
  std::vector<std::uint8_t> data;
  data.reserve(a.size() + b.size());
  data.insert(data.end(), a.begin(), a.end());
  data.insert(data.end(), b.begin(), b.end());
  Hash out{};
  unsigned length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

}  // namespace

std::optional<X25519KeyPair> X25519KeyPair::generate() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return std::nullopt;
  // Held by shared_ptr, so copies of the key pair share one EVP_PKEY, which is freed with the last
  // copy.
  std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
  Key pub{};
  std::size_t length = pub.size();
  // The public half is read back as exactly 32 raw bytes; any other length counts as failure.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &length) != 1 || length != pub.size()) return std::nullopt;
  return X25519KeyPair(std::move(key), pub);
}

std::optional<Key> X25519KeyPair::agree(const Key& remote) const {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, remote.data(), remote.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  Key secret{};
  std::size_t length = secret.size();
  if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
    return std::nullopt;
  }
  return secret;
}

Hash sha256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  Hash out{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 || EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) {
    out.fill(0);  // only on allocation failure; the handshake then fails to authenticate
  }
  return out;
}

std::pair<Hash, Hash> hkdf2(const Hash& chaining_key, std::span<const std::uint8_t> input) {
  // Noise's HKDF: temp = HMAC(ck, input), out1 = HMAC(temp, 0x01), out2 = HMAC(temp, out1 ||
  // 0x02).
  const Hash temp = hmac(chaining_key, input, {});
  const std::uint8_t one = 0x01;
  const std::uint8_t two = 0x02;
  const Hash out1 = hmac(temp, std::span(&one, 1), {});
  const Hash out2 = hmac(temp, out1, std::span(&two, 1));
  return {out1, out2};
}

CipherState::CipherState() : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {}
CipherState::~CipherState() = default;
CipherState::CipherState(CipherState&&) noexcept = default;
CipherState& CipherState::operator=(CipherState&&) noexcept = default;

void CipherState::initialize_key(const Key& key) {
  key_ = key;
  has_key_ = true;
  nonce_ = 0;
}

bool CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                  std::vector<std::uint8_t>& out) {
  // Without a key, the plaintext is appended as is and the nonce does not move.
  if (!has_key_) {
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    return true;
  }
  if (nonce_ == kMaxNonce || !ctx_) return false;
  const auto iv = nonce_bytes(nonce_);
  EVP_CIPHER_CTX* ctx = ctx_.get();
  const std::size_t start = out.size();
  // Makes room for the ciphertext plus the 16-byte tag. For example, 10 bytes of plaintext after
  // 32 existing bytes grow out to 58 bytes, with the tag at offsets 42 to 57.
  out.resize(start + plaintext.size() + kTagBytes);
  int length = 0;
  // The context is re-initialised with the key and nonce for every message, so one EVP context
  // serves them all; empty associated data is skipped.
  if (EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key_.data(), iv.data()) != 1 ||
      (!ad.empty() && EVP_EncryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) != 1) ||
      EVP_EncryptUpdate(ctx, out.data() + start, &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, out.data() + start + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagBytes, out.data() + start + plaintext.size()) != 1) {
    // On failure, out is cut back to its earlier bytes and the nonce stays put.
    out.resize(start);
    return false;
  }
  ++nonce_;
  return true;
}

bool CipherState::decrypt_into(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                               std::span<std::uint8_t> out) {
  if (!has_key_) {
    if (out.size() < ciphertext.size()) return false;
    if (!ciphertext.empty()) std::memcpy(out.data(), ciphertext.data(), ciphertext.size());
    return true;
  }
  if (nonce_ == kMaxNonce || !ctx_ || ciphertext.size() < kTagBytes) return false;
  const std::size_t body = ciphertext.size() - kTagBytes;
  if (out.size() < body) return false;
  const auto iv = nonce_bytes(nonce_);
  EVP_CIPHER_CTX* ctx = ctx_.get();
  std::uint8_t tag[kTagBytes];
  // The tag is the last 16 bytes. It is copied out because the ctrl call takes a writable pointer.
  std::memcpy(tag, ciphertext.data() + body, kTagBytes);
  int length = 0;
  // EVP_DecryptFinal_ex is where the tag is checked, so a corrupted frame fails there, possibly
  // after out already holds unverified bytes.
  if (EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key_.data(), iv.data()) != 1 ||
      (!ad.empty() && EVP_DecryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) != 1) ||
      EVP_DecryptUpdate(ctx, out.data(), &length, ciphertext.data(), static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagBytes, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx, out.data() + length, &length) != 1) {
    return false;
  }
  // Only an authenticated message advances the receive nonce, which keeps it in step with the
  // sender's.
  ++nonce_;
  return true;
}

bool CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                                  std::vector<std::uint8_t>& out) {
  // Checked before resizing. With a key, a ciphertext shorter than the tag has no plaintext; a
  // 20-byte one would give 4 bytes.
  if (has_key_ && ciphertext.size() < kTagBytes) return false;
  const std::size_t start = out.size();
  out.resize(start + plaintext_size(ciphertext.size()));
  if (!decrypt_into(ad, ciphertext, std::span<std::uint8_t>(out).subspan(start))) {
    out.resize(start);
    return false;
  }
  return true;
}

}  // namespace orvik::net::noise
