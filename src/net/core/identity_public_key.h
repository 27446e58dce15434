// The libp2p public-key record: protobuf { KeyType Type = 1; bytes Data = 2 },
// Ed25519 = 1 with the 32 raw key bytes, 36 bytes in all. Peer ids and the
// Noise handshake payload carry it. Pure code; decoding refuses malformed
// records, missing fields and (for Ed25519) a key that is not 32 bytes.
#ifndef ORVIK_NET_CORE_IDENTITY_PUBLIC_KEY_H_
#define ORVIK_NET_CORE_IDENTITY_PUBLIC_KEY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvik::net {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

enum class KeyType : std::uint32_t { kRsa = 0, kEd25519 = 1, kSecp256k1 = 2, kEcdsa = 3 };

inline constexpr std::uint32_t kPublicKeyTypeField = 1;
inline constexpr std::uint32_t kPublicKeyDataField = 2;
inline constexpr std::size_t kEd25519RecordBytes = 36;

struct PublicKeyRecord {
  KeyType type = KeyType::kEd25519;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> encode_public_key_record(const Ed25519PublicKey& key);

// Any key type is accepted here (peer ids are built from the record bytes);
// unknown key types and a wrong Ed25519 key length are refused.
std::optional<PublicKeyRecord> decode_public_key_record(std::span<const std::uint8_t> record);

// The Ed25519 key inside a record, or nothing for another key type.
std::optional<Ed25519PublicKey> ed25519_key_from_record(std::span<const std::uint8_t> record);

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_IDENTITY_PUBLIC_KEY_H_
