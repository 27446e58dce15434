/*
 * Converts between multiaddrs and asio TCP endpoints by reading and writing raw component bytes:
 * an address component of 4 or 16 bytes, followed by a tcp component holding a two-byte big-endian
 * port.
 */
#include "net/tcp/multiaddr_endpoint.h"

#include <algorithm>

namespace orvik::net::tcp {

std::optional<asio::ip::tcp::endpoint> to_endpoint(const Multiaddr& addr) {
  const Multiaddr bare = addr.without_peer_id();
  const auto& c = bare.components();
  // Once any /p2p is stripped, exactly two components must remain, the second a tcp component of
  // two bytes; a longer address such as one with /ws after the port gives nothing.
  if (c.size() != 2 || c[1].protocol != MultiaddrProtocol::kTcp || c[1].value.size() != 2) return std::nullopt;
  // The port is big-endian: value bytes 0x1F 0x90 give 8080.
  const auto port = static_cast<unsigned short>((c[1].value[0] << 8) | c[1].value[1]);
  if (c[0].protocol == MultiaddrProtocol::kIp4 && c[0].value.size() == 4) {
    asio::ip::address_v4::bytes_type b;
    std::copy(c[0].value.begin(), c[0].value.end(), b.begin());
    return asio::ip::tcp::endpoint(asio::ip::address_v4(b), port);
  }
  if (c[0].protocol == MultiaddrProtocol::kIp6 && c[0].value.size() == 16) {
    asio::ip::address_v6::bytes_type b;
    std::copy(c[0].value.begin(), c[0].value.end(), b.begin());
    return asio::ip::tcp::endpoint(asio::ip::address_v6(b), port);
  }
  // Reached when the first component is another protocol or has the wrong length for its family.
  return std::nullopt;
}

Multiaddr from_endpoint(const asio::ip::tcp::endpoint& endpoint) {
  std::vector<MultiaddrComponent> c;
  const auto address = endpoint.address();
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    c.push_back({MultiaddrProtocol::kIp4, {b.begin(), b.end()}});
  } else {
    const auto b = address.to_v6().to_bytes();
    c.push_back({MultiaddrProtocol::kIp6, {b.begin(), b.end()}});
  }
  const unsigned port = endpoint.port();
  c.push_back({MultiaddrProtocol::kTcp, {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)}});
  return Multiaddr(std::move(c));
}

}  // namespace orvik::net::tcp
