/*
 * Encodes, decodes, builds and checks the libp2p Noise handshake payload. make_payload signs the
 * 56-byte static key message with the identity key and encodes the result without extensions.
 * verify_payload decodes a remote payload, checks its key type and its signature against the
 * static key the handshake decrypted, and derives the peer id from that key.
 */
#include "net/noise/payload.h"

#include <algorithm>

#include "net/noise/error.h"
#include "net/core/protobuf_wire.h"

namespace orvik::net::noise {

std::vector<std::uint8_t> encode_payload(const HandshakePayload& payload) {
  std::vector<std::uint8_t> out;
  // Both fields are written even when empty. The extensions message is written only when there are
  // muxers, with each muxer as a repeated field 2 inside it.
  append_bytes_field(out, kPayloadIdentityKeyField, payload.identity_key);
  append_bytes_field(out, kPayloadIdentitySigField, payload.identity_sig);
  if (!payload.stream_muxers.empty()) {
    std::vector<std::uint8_t> extensions;
    for (const auto& muxer : payload.stream_muxers) {
      append_bytes_field(extensions, kExtensionsStreamMuxersField,
                         {reinterpret_cast<const std::uint8_t*>(muxer.data()), muxer.size()});
    }
    append_bytes_field(out, kPayloadExtensionsField, extensions);
  }
  return out;
}

std::optional<HandshakePayload> decode_payload(std::span<const std::uint8_t> bytes) {
  HandshakePayload payload;
  ProtobufReader reader(bytes);
  ProtobufField field;
  // Unknown fields are skipped, and a repeated known field keeps its last value.
  while (reader.next(field)) {
    const bool is_bytes = field.wire_type == kWireLengthDelimited;
    if (field.number == kPayloadIdentityKeyField) {
      // A known field with a non-bytes wire type rejects the whole payload.
      if (!is_bytes) return std::nullopt;
      payload.identity_key.assign(field.bytes.begin(), field.bytes.end());
    } else if (field.number == kPayloadIdentitySigField) {
      if (!is_bytes) return std::nullopt;
      payload.identity_sig.assign(field.bytes.begin(), field.bytes.end());
    } else if (field.number == kPayloadExtensionsField) {
      if (!is_bytes) return std::nullopt;
      ProtobufReader ext(field.bytes);
      ProtobufField e;
      while (ext.next(e)) {
        if (e.number == kExtensionsStreamMuxersField) {
          if (e.wire_type != kWireLengthDelimited) return std::nullopt;
          payload.stream_muxers.emplace_back(e.bytes.begin(), e.bytes.end());
        }
      }
      // A malformed nested extensions message also rejects the whole payload.
      if (ext.error()) return std::nullopt;
    }
  }
  if (reader.error()) return std::nullopt;
  return payload;
}

std::vector<std::uint8_t> static_key_message(const Key& static_public_key) {
  // 24 prefix bytes followed by the 32-byte key, 56 bytes in all.
  std::vector<std::uint8_t> message(kStaticKeySignaturePrefix.size() + static_public_key.size());
  std::copy(kStaticKeySignaturePrefix.begin(), kStaticKeySignaturePrefix.end(), message.begin());
  std::copy(static_public_key.begin(), static_public_key.end(),
            message.begin() + static_cast<std::ptrdiff_t>(kStaticKeySignaturePrefix.size()));
  return message;
}

std::optional<std::vector<std::uint8_t>> make_payload(const Ed25519KeyPair& identity,
                                                      const Key& static_public_key) {
  const auto sig = identity.sign(static_key_message(static_public_key));
  if (!sig) return std::nullopt;
  HandshakePayload payload;
  payload.identity_key = identity.public_key_record();
  payload.identity_sig.assign(sig->begin(), sig->end());
  return encode_payload(payload);
}

base::expected<PeerId, std::error_code> verify_payload(std::span<const std::uint8_t> bytes,
                                                       const Key& remote_static,
                                                       const std::optional<PeerId>& expected_remote) {
  const auto payload = decode_payload(bytes);
  if (!payload) return base::unexpected(make_error_code(Error::kBadPayload));
  // The key type is read from the record first, so a non-Ed25519 key is reported as unsupported
  // rather than as a bad signature.
  const auto record = decode_public_key_record(payload->identity_key);
  if (!record) return base::unexpected(make_error_code(Error::kBadPayload));
  if (record->type != KeyType::kEd25519) return base::unexpected(make_error_code(Error::kUnsupportedKeyType));
  const auto key = ed25519_key_from_record(payload->identity_key);
  // The signature must cover the static key the handshake itself decrypted, which binds that key
  // to this identity.
  if (!key || !ed25519_verify(*key, static_key_message(remote_static), payload->identity_sig)) {
    return base::unexpected(make_error_code(Error::kBadSignature));
  }
  // Checked only after the signature verifies, so a mismatch always concerns a key that proved
  // itself.
  if (expected_remote && !expected_remote->matches_public_key(*key)) {
    return base::unexpected(make_error_code(Error::kPeerIdMismatch));
  }
  return PeerId::from_public_key(*key);
}

}  // namespace orvik::net::noise
