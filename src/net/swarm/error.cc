#include "net/swarm/error.h"

#include <string>

namespace orvik::net {

namespace {

class SwarmCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "swarm"; }
  std::string message(int value) const override {
    switch (static_cast<SwarmError>(value)) {
      case SwarmError::kUnsupportedAddress: return "address is not a TCP address";
      case SwarmError::kNoAddresses: return "no address to dial";
      case SwarmError::kDenied: return "connection denied by the network behaviour";
      case SwarmError::kSetupTimeout: return "connection set-up timed out";
      case SwarmError::kWrongPeerId: return "remote peer id differs from the one dialled";
      case SwarmError::kDialSelf: return "dial to the local peer id";
      case SwarmError::kConnectionClosed: return "connection closed";
    }
    return "unknown swarm error";
  }
};

}  // namespace

const std::error_category& swarm_category() {
  static const SwarmCategory category;
  return category;
}

}  // namespace orvik::net
