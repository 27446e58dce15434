/*
 * Encodes and decodes the libp2p public-key record with the protobuf helpers. Decoding walks every
 * field, keeps the last value of each known field, skips unknown field numbers and refuses a known
 * field of the wrong wire type.
 */
#include "net/core/identity_public_key.h"

#include <algorithm>

#include "net/core/protobuf_wire.h"

namespace orvik::net {

std::vector<std::uint8_t> encode_public_key_record(const Ed25519PublicKey& key) {
  std::vector<std::uint8_t> out;
  out.reserve(kEd25519RecordBytes);
  append_varint_field(out, kPublicKeyTypeField, static_cast<std::uint64_t>(KeyType::kEd25519));
  // Tag and type take 2 bytes, tag and length 2 more, and the 32 key bytes follow: the 36
  // reserved.
  append_bytes_field(out, kPublicKeyDataField, key);
  return out;
}

std::optional<PublicKeyRecord> decode_public_key_record(std::span<const std::uint8_t> record) {
  ProtobufReader reader(record);
  ProtobufField field;
  std::optional<std::uint64_t> type;
  std::optional<std::span<const std::uint8_t>> data;
  while (reader.next(field)) {
    if (field.number == kPublicKeyTypeField) {
      if (field.wire_type != kWireVarint) return std::nullopt;
      type = field.varint;
    } else if (field.number == kPublicKeyDataField) {
      if (field.wire_type != kWireLengthDelimited) return std::nullopt;
      data = field.bytes;
    }
  }
  // Types beyond kEcdsa are refused, so the cast below always names a listed KeyType.
  if (reader.error() || !type || !data || *type > static_cast<std::uint64_t>(KeyType::kEcdsa)) return std::nullopt;
  PublicKeyRecord out;
  out.type = static_cast<KeyType>(*type);
  if (out.type == KeyType::kEd25519 && data->size() != Ed25519PublicKey{}.size()) return std::nullopt;
  out.data.assign(data->begin(), data->end());
  return out;
}

std::optional<Ed25519PublicKey> ed25519_key_from_record(std::span<const std::uint8_t> record) {
  auto decoded = decode_public_key_record(record);
  if (!decoded || decoded->type != KeyType::kEd25519) return std::nullopt;
  Ed25519PublicKey key{};
  // Copying the whole data is safe: decoding already refused an Ed25519 key that is not 32 bytes.
  std::copy(decoded->data.begin(), decoded->data.end(), key.begin());
  return key;
}

}  // namespace orvik::net
