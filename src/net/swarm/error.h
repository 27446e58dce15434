// Errors the swarm reports in connection and listener events and from
// listen()/dial(), as std::error_code values.
#ifndef ORVIK_NET_SWARM_ERROR_H_
#define ORVIK_NET_SWARM_ERROR_H_

#include <system_error>

namespace orvik::net::swarm {

enum class Error {
  kUnsupportedAddress = 1,  // not /ip4|/ip6 + /tcp (optionally /p2p)
  kNoAddresses,             // a dial with nothing to dial
  kDenied,                  // the network behaviour refused the connection
  kSetupTimeout,            // TCP + upgrade (dial) or upgrade (accept) took too long
  kWrongPeerId,             // the remote is not the peer the dial named
  kDialSelf,                // a dial to our own peer id
  kConnectionClosed,        // closed on request or by the swarm going away
};

const std::error_category& category();
inline std::error_code make_error_code(Error e) { return {static_cast<int>(e), category()}; }

}  // namespace orvik::net::swarm

template <>
struct std::is_error_code_enum<orvik::net::swarm::Error> : std::true_type {};

#endif  // ORVIK_NET_SWARM_ERROR_H_
