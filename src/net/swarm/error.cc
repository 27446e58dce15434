/*
 * Supplies the std::error_category behind swarm::Error. make_error_code tags each code with this
 * category, whose name is "swarm", and message() turns each enumerator into text for logs and
 * events.
 */
#include "net/swarm/error.h"

#include <string>

namespace orvik::net::swarm {

namespace {

class SwarmCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "swarm"; }
  std::string message(int value) const override {
    switch (static_cast<Error>(value)) {
      case Error::kUnsupportedAddress: return "address is not a TCP address";
      case Error::kNoAddresses: return "no address to dial";
      case Error::kDenied: return "connection denied by the network behaviour";
      case Error::kSetupTimeout: return "connection set-up timed out";
      case Error::kWrongPeerId: return "remote peer id differs from the one dialled";
      case Error::kDialSelf: return "dial to the local peer id";
      case Error::kConnectionClosed: return "connection closed";
    }
    // A value outside the enum, such as 0 or an integer cast in from elsewhere, matches no case
    // and falls through to here.
    return "unknown swarm error";
  }
};

}  // namespace

const std::error_category& category() {
  // The function-local static is built once, on first use, and its initialisation is thread-safe.
  // Every swarm error_code refers to this one object, so comparisons by category identity hold.
  static const SwarmCategory category;
  return category;
}

}  // namespace orvik::net::swarm
