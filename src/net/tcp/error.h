// Errors of the TCP transport itself, as std::error_code values: an address
// it cannot listen on or dial. What the sockets report comes through as the
// system's own codes.
#ifndef ORVIK_NET_TCP_ERROR_H_
#define ORVIK_NET_TCP_ERROR_H_

#include <system_error>

namespace orvik::net::tcp {

enum class Error {
  kUnsupportedAddress = 1,  // not /ip4|/ip6 + /tcp (a listen address also without /p2p)
};

const std::error_category& category();
inline std::error_code make_error_code(Error e) { return {static_cast<int>(e), category()}; }

}  // namespace orvik::net::tcp

template <>
struct std::is_error_code_enum<orvik::net::tcp::Error> : std::true_type {};

#endif  // ORVIK_NET_TCP_ERROR_H_
