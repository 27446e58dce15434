/*
 * Gives Noise errors a std::error_category named "noise", with a readable message for each Error
 * value.
 */
#include "net/noise/error.h"

#include <string>

namespace orvik::net::noise {

namespace {

class NoiseCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "noise"; }
  std::string message(int e) const override {
    switch (static_cast<Error>(e)) {
      case Error::kHandshakeFailed: return "noise handshake failed";
      case Error::kBadPayload: return "malformed noise handshake payload";
      case Error::kUnsupportedKeyType: return "remote identity key type not supported";
      case Error::kBadSignature: return "remote identity signature does not verify";
      case Error::kPeerIdMismatch: return "remote peer id is not the one dialled";
      case Error::kDecryptFailed: return "noise frame failed to decrypt";
      case Error::kTruncatedFrame: return "stream ended inside a noise frame";
      case Error::kNonceExhausted: return "noise nonce exhausted";
      case Error::kClosed: return "stream closed during the noise handshake";
      case Error::kCryptoFailure: return "crypto library failure";
    }
    // Reached for any integer outside the enumeration, so message() always returns some text.
    return "noise error";
  }
};

}  // namespace

const std::error_category& category() {
  // A function-local static gives a single category instance. std::error_code compares categories
  // by address, so every code must refer to this object.
  static const NoiseCategory category;
  return category;
}

}  // namespace orvik::net::noise
