/*
 * Gives yamux::Error values fixed messages under a category named "yamux", so codes from
 * make_error_code print and compare as yamux errors.
 */
#include "net/yamux/error.h"

#include <string>

namespace orvik::net::yamux {

namespace {

class YamuxCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "yamux"; }
  // An int outside the enum, including 0, falls through the switch to the generic message.
  std::string message(int value) const override {
    switch (static_cast<Error>(value)) {
      case Error::kProtocolError: return "yamux protocol error";
      case Error::kStreamReset: return "yamux stream reset";
      case Error::kTooManyStreams: return "too many yamux streams";
      case Error::kSessionClosed: return "yamux session closed";
      case Error::kGoingAway: return "yamux peer is going away";
      case Error::kWriteAfterClose: return "write after yamux stream half-close";
      case Error::kStreamIdsExhausted: return "yamux stream ids exhausted";
    }
    return "unknown yamux error";
  }
};

}  // namespace

// A function-local static yields one category object, and std::error_category equality compares
// addresses, so every caller must get this same instance.
const std::error_category& category() {
  static const YamuxCategory category;
  return category;
}

}  // namespace orvik::net::yamux
