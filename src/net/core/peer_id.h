// PeerId: a libp2p peer id, the multihash of a public-key record (identity
// multihash for records of at most 42 bytes, SHA-256 above). Text form is
// base58btc of the bytes; debug text is PeerId("<base58>").
// A value type; a default-constructed PeerId is empty and matches no peer.
// A key speaks for a peer only through matches_public_key(): the gossip
// author check and the Noise identity check both ask it.
#ifndef ORVIK_NET_CORE_PEER_ID_H_
#define ORVIK_NET_CORE_PEER_ID_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/core/identity_public_key.h"

namespace orvik::net {

inline constexpr std::size_t kMaxInlineKeyRecord = 42;

class PeerId {
 public:
  PeerId() = default;

  static PeerId from_public_key(const Ed25519PublicKey& key);
  // The id of a record exactly as given; a key's own id is from_public_key().
  static PeerId from_public_key_record(std::span<const std::uint8_t> record);
  // Accepts an identity multihash of at most 42 bytes or a SHA-256 multihash.
  static std::optional<PeerId> from_bytes(std::span<const std::uint8_t> bytes);
  // Base58btc text, as to_base58() writes it.
  static std::optional<PeerId> parse(std::string_view text);

  bool empty() const { return bytes_.empty(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::string to_base58() const;
  std::string debug_text() const;  // PeerId("12D3KooW...")
  // Whether this is the id of `key`: from_public_key(key), byte for byte. A
  // key record written another way (non-minimal varints, fields reordered,
  // repeated or added) decodes to the same key but names another id, which
  // this refuses, so one key never stands for two peers.
  bool matches_public_key(const Ed25519PublicKey& key) const;
  // The Ed25519 key inlined in an identity-form peer id, if it holds one and
  // matches_public_key() holds for it.
  std::optional<Ed25519PublicKey> ed25519_public_key() const;

  friend bool operator==(const PeerId&, const PeerId&) = default;
  friend auto operator<=>(const PeerId&, const PeerId&) = default;

 private:
  explicit PeerId(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;
};

struct PeerIdHash {
  std::size_t operator()(const PeerId& id) const noexcept;
};

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_PEER_ID_H_
