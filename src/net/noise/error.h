// Errors of the Noise secure channel (handshake and transport), as
// std::error_code values. Pure code.
#ifndef ORVIK_NET_NOISE_ERROR_H_
#define ORVIK_NET_NOISE_ERROR_H_

#include <system_error>

namespace orvik::net::noise {

enum class Error {
  kHandshakeFailed = 1,  // a handshake message failed to decrypt or was malformed
  kBadPayload,           // the handshake payload is not a valid HandshakePayload
  kUnsupportedKeyType,   // the remote identity key is not Ed25519
  kBadSignature,         // the identity signature over the static key does not verify
  kPeerIdMismatch,       // the remote is not the peer that was dialled
  kDecryptFailed,        // a transport frame failed authentication
  kTruncatedFrame,       // the stream ended inside a frame
  kNonceExhausted,       // 2^64 - 1 frames in one direction: the channel is spent
  kClosed,               // the stream ended during the handshake
  kCryptoFailure,        // the crypto library failed (key generation, signing)
};

const std::error_category& category();
inline std::error_code make_error_code(Error e) { return {static_cast<int>(e), category()}; }

}  // namespace orvik::net::noise

template <>
struct std::is_error_code_enum<orvik::net::noise::Error> : std::true_type {};

#endif  // ORVIK_NET_NOISE_ERROR_H_
