// The machine's IPv4 interface addresses that multicast DNS runs on: every
// address of an interface that is up, loopback excluded.
// list_ipv4_interface_addresses reads them once (getifaddrs); the mDNS
// discovery polls it and starts or stops one task per address as they come
// and go. Errors come back as values.
#ifndef ORVIK_NET_TCP_INTERFACE_ADDRESSES_H_
#define ORVIK_NET_TCP_INTERFACE_ADDRESSES_H_

#include <system_error>
#include <variant>
#include <vector>

#include <asio/ip/address_v4.hpp>

namespace orvik::net::tcp {

using InterfaceAddresses = std::vector<asio::ip::address_v4>;

std::variant<InterfaceAddresses, std::error_code> list_ipv4_interface_addresses();

}  // namespace orvik::net::tcp

#endif  // ORVIK_NET_TCP_INTERFACE_ADDRESSES_H_
