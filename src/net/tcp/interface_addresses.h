// The machine's interface addresses, read afresh at each call from the
// interfaces that are up (getifaddrs), in the two forms that are needed:
// - interface_addresses(v6): one family, loopback included, IPv6 link-local
//   left out (a multiaddr has no scope for it), sorted, each once; what a
//   listener on a wildcard address listens on (the swarm polls it).
// - list_ipv4_interface_addresses(): IPv4 on interfaces other than loopback,
//   each once; what multicast DNS runs on (the mDNS discovery polls it).
// Each gives the addresses or the error. listener_form and multicast_form
// work the same forms out of a list in getifaddrs' shape that the caller
// owns (the two calls pass the system's; tests pass their own).
#ifndef ORVIK_NET_TCP_INTERFACE_ADDRESSES_H_
#define ORVIK_NET_TCP_INTERFACE_ADDRESSES_H_

#include <functional>
#include <system_error>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>

#include "base/expected.h"

struct ifaddrs;  // <ifaddrs.h>

namespace orvik::net::tcp {

// The machine's interface addresses of one family, or why they could not be
// read.
using InterfaceAddressList = base::expected<std::vector<asio::ip::address>, std::error_code>;
// Where a wildcard listener reads them (tests substitute a list). Called on
// the listener's strand, so it must be safe to call from any thread.
using InterfaceAddressSource = std::function<InterfaceAddressList(bool v6)>;

InterfaceAddressList interface_addresses(bool v6);

using InterfaceAddresses = std::vector<asio::ip::address_v4>;

base::expected<InterfaceAddresses, std::error_code> list_ipv4_interface_addresses();

// The two forms of the interfaces in `interfaces` (a getifaddrs list, null
// when empty).
std::vector<asio::ip::address> listener_form(const ifaddrs* interfaces, bool v6);
InterfaceAddresses multicast_form(const ifaddrs* interfaces);

}  // namespace orvik::net::tcp

#endif  // ORVIK_NET_TCP_INTERFACE_ADDRESSES_H_
