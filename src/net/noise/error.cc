#include "net/noise/error.h"

#include <string>

namespace orvik::net {

namespace {

class NoiseCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "noise"; }
  std::string message(int e) const override {
    switch (static_cast<NoiseError>(e)) {
      case NoiseError::kHandshakeFailed: return "noise handshake failed";
      case NoiseError::kBadPayload: return "malformed noise handshake payload";
      case NoiseError::kUnsupportedKeyType: return "remote identity key type not supported";
      case NoiseError::kBadSignature: return "remote identity signature does not verify";
      case NoiseError::kPeerIdMismatch: return "remote peer id is not the one dialled";
      case NoiseError::kDecryptFailed: return "noise frame failed to decrypt";
      case NoiseError::kTruncatedFrame: return "stream ended inside a noise frame";
      case NoiseError::kNonceExhausted: return "noise nonce exhausted";
      case NoiseError::kClosed: return "stream closed during the noise handshake";
      case NoiseError::kCryptoFailure: return "crypto library failure";
    }
    return "noise error";
  }
};

}  // namespace

const std::error_category& noise_category() {
  static const NoiseCategory category;
  return category;
}

}  // namespace orvik::net
