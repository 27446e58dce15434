// The libp2p Noise handshake payload: protobuf HandshakePayload
// { bytes identity_key = 1; bytes identity_sig = 2; NoiseExtensions
// extensions = 4 }, binding the identity key to the Noise static key by an
// Ed25519 signature over "noise-libp2p-static-key:" + the static public key.
// We write no extensions (so we advertise no stream muxers); extensions from
// the remote are decoded and otherwise ignored.
#ifndef ORVIK_NET_NOISE_PAYLOAD_H_
#define ORVIK_NET_NOISE_PAYLOAD_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/expected.h"
#include "net/core/identity.h"
#include "net/noise/crypto.h"
#include "net/core/peer_id.h"

namespace orvik::net::noise {

inline constexpr std::string_view kStaticKeySignaturePrefix = "noise-libp2p-static-key:";
inline constexpr std::uint32_t kPayloadIdentityKeyField = 1;
inline constexpr std::uint32_t kPayloadIdentitySigField = 2;
inline constexpr std::uint32_t kPayloadExtensionsField = 4;
inline constexpr std::uint32_t kExtensionsStreamMuxersField = 2;

struct HandshakePayload {
  std::vector<std::uint8_t> identity_key;  // a public-key record
  std::vector<std::uint8_t> identity_sig;
  std::vector<std::string> stream_muxers;  // from the extensions, if any
};

std::vector<std::uint8_t> encode_payload(const HandshakePayload& payload);
std::optional<HandshakePayload> decode_payload(std::span<const std::uint8_t> bytes);

// The bytes the identity key signs for a static key.
std::vector<std::uint8_t> static_key_message(const Key& static_public_key);

// Our payload for `static_public_key`; nothing if signing fails.
std::optional<std::vector<std::uint8_t>> make_payload(const Ed25519KeyPair& identity,
                                                      const Key& static_public_key);

// Checks the remote's payload against the remote static key and gives the
// remote peer id, the id of the key the payload carries (however its record
// is written). With `expected_remote`, that key must be the expected peer's
// (PeerId::matches_public_key). Errors: Error::kBadPayload,
// kUnsupportedKeyType, kBadSignature, kPeerIdMismatch.
base::expected<PeerId, std::error_code> verify_payload(std::span<const std::uint8_t> payload,
                                                       const Key& remote_static,
                                                       const std::optional<PeerId>& expected_remote = std::nullopt);

}  // namespace orvik::net::noise

#endif  // ORVIK_NET_NOISE_PAYLOAD_H_
