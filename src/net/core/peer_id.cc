/*
 * Builds peer ids as multihashes of public-key records: small records are kept inline under the
 * identity code, and larger ones are replaced by their SHA-256. A PeerId stores the multihash
 * bytes, and its base58 text, equality and hash all come from them. Only an inline id holds a key,
 * and ed25519_public_key returns it only when rebuilding the id from that key gives the same
 * bytes.
 */
#include "net/core/peer_id.h"

#include <openssl/sha.h>

#include "net/core/base58.h"
#include "net/core/multihash.h"

namespace orvik::net {

PeerId PeerId::from_public_key(const Ed25519PublicKey& key) {
  return from_public_key_record(encode_public_key_record(key));
}

PeerId PeerId::from_public_key_record(std::span<const std::uint8_t> record) {
  if (record.size() <= kMaxInlineKeyRecord) return PeerId(encode_multihash(kMultihashIdentity, record));
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(record.data(), record.size(), digest);
  return PeerId(encode_multihash(kMultihashSha256, digest));
}

std::optional<PeerId> PeerId::from_bytes(std::span<const std::uint8_t> bytes) {
  auto mh = decode_multihash(bytes);
  if (!mh) return std::nullopt;
  // An identity id must carry a non-empty record no larger than the inline limit, the same limit
  // from_public_key_record uses to decide what to inline.
  if (mh->code == kMultihashIdentity && (mh->digest.empty() || mh->digest.size() > kMaxInlineKeyRecord)) {
    return std::nullopt;
  }
  return PeerId(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::optional<PeerId> PeerId::parse(std::string_view text) {
  auto bytes = base58_decode(text);
  if (!bytes || text.empty()) return std::nullopt;
  return from_bytes(*bytes);
}

std::string PeerId::to_base58() const { return base58_encode(bytes_); }

std::string PeerId::debug_text() const { return "PeerId(\"" + to_base58() + "\")"; }

bool PeerId::matches_public_key(const Ed25519PublicKey& key) const { return from_public_key(key) == *this; }

std::optional<Ed25519PublicKey> PeerId::ed25519_public_key() const {
  auto mh = decode_multihash(bytes_);
  if (!mh || mh->code != kMultihashIdentity) return std::nullopt;
  auto key = ed25519_key_from_record(mh->digest);
  if (!key || !matches_public_key(*key)) return std::nullopt;
  return key;
}

std::size_t PeerIdHash::operator()(const PeerId& id) const noexcept {
  // FNV-1a over the bytes; the tail of a peer id is key or digest material.
  std::size_t h = 1469598103934665603ull;
  for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace orvik::net
