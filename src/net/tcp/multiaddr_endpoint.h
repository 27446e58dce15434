// Conversions between multiaddrs and Asio TCP endpoints, for the transport:
// /ip4/<a>/tcp/<p> and /ip6/<a>/tcp/<p>, optionally followed by /p2p/<id>.
#ifndef ORVIK_NET_TCP_MULTIADDR_ENDPOINT_H_
#define ORVIK_NET_TCP_MULTIADDR_ENDPOINT_H_

#include <optional>

#include <asio/ip/tcp.hpp>

#include "net/core/multiaddr.h"

namespace orvik::net::tcp {

// The TCP endpoint of an ip4/ip6 + tcp address (a trailing /p2p is allowed
// and ignored); nothing for any other shape.
std::optional<asio::ip::tcp::endpoint> to_endpoint(const Multiaddr& addr);

Multiaddr from_endpoint(const asio::ip::tcp::endpoint& endpoint);

}  // namespace orvik::net::tcp

#endif  // ORVIK_NET_TCP_MULTIADDR_ENDPOINT_H_
