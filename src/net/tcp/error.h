// Errors of the TCP transport itself, as std::error_code values: an address
// it cannot listen on or dial. What the sockets report comes through as the
// system's own codes.
#ifndef ORVIK_NET_TCP_ERROR_H_
#define ORVIK_NET_TCP_ERROR_H_

#include <system_error>

namespace orvik::net {

enum class TcpError {
  kUnsupportedAddress = 1,  // not /ip4|/ip6 + /tcp (a listen address also without /p2p)
};

const std::error_category& tcp_category();
inline std::error_code make_error_code(TcpError e) { return {static_cast<int>(e), tcp_category()}; }

}  // namespace orvik::net

template <>
struct std::is_error_code_enum<orvik::net::TcpError> : std::true_type {};

#endif  // ORVIK_NET_TCP_ERROR_H_
