/*
 * Reads the machine's interfaces with getifaddrs and reduces them to two address lists.
 * up_interface_addresses turns a getifaddrs list into the IPv4 and IPv6 addresses of interfaces
 * flagged up, noting whether each interface is loopback. listener_form and multicast_form filter
 * that result. The two public readers fetch the system list, held by a unique_ptr that calls
 * freeifaddrs, pass it to a form, and return its result or getifaddrs' errno as a system error
 * code.
 */
#include "net/tcp/interface_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace orvik::net::tcp {

namespace {

struct InterfaceAddress {
  asio::ip::address address;
  bool on_loopback = false;  // the interface is a loopback one
};

// Every address of every interface that is up, in the list's order.
std::vector<InterfaceAddress> up_interface_addresses(const ifaddrs* list) {
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // Entries with no address or on a down interface are skipped; families other than AF_INET and
    // AF_INET6, such as link-layer entries, fall through both branches below.
    if (it->ifa_addr == nullptr || (it->ifa_flags & IFF_UP) == 0) continue;
    const bool on_loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &sin->sin_addr, 4);
      out.push_back({asio::ip::address_v4(bytes), on_loopback});
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
      // The scope id is kept in the address, though listener_form drops link-local IPv6 anyway.
      out.push_back({asio::ip::address_v6(bytes, sin6->sin6_scope_id), on_loopback});
    }
  }
  return out;
}

using SystemInterfaces = std::unique_ptr<ifaddrs, decltype(&freeifaddrs)>;

base::expected<SystemInterfaces, std::error_code> read_system_interfaces() {
  ifaddrs* list = nullptr;
  // errno is read right after getifaddrs fails, before any other call can change it.
  if (getifaddrs(&list) != 0) return base::unexpected(std::error_code(errno, std::system_category()));
  return SystemInterfaces(list, &freeifaddrs);
}

}  // namespace

std::vector<asio::ip::address> listener_form(const ifaddrs* interfaces, bool v6) {
  std::vector<asio::ip::address> out;
  for (const auto& entry : up_interface_addresses(interfaces)) {
    const auto& a = entry.address;
    if (a.is_v6() != v6) continue;
    if (v6 && a.to_v6().is_link_local()) continue;  // not reachable without a scope
    out.push_back(a);
  }
  // Sorting and then std::unique removes duplicates, such as one address on two interfaces, and
  // makes two reads of unchanged interfaces give equal lists.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

InterfaceAddresses multicast_form(const ifaddrs* interfaces) {
  InterfaceAddresses out;
  for (const auto& entry : up_interface_addresses(interfaces)) {
    if (!entry.address.is_v4() || entry.on_loopback || entry.address.is_loopback()) continue;
    const auto address = entry.address.to_v4();
    // A linear search removes duplicates while keeping the order in which addresses were first
    // seen.
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  return out;
}

InterfaceAddressList interface_addresses(bool v6) {
  const auto system = read_system_interfaces();
  if (!system) return base::unexpected(system.error());
  return listener_form(system->get(), v6);
}

base::expected<InterfaceAddresses, std::error_code> list_ipv4_interface_addresses() {
  const auto system = read_system_interfaces();
  if (!system) return base::unexpected(system.error());
  return multicast_form(system->get());
}

}  // namespace orvik::net::tcp
