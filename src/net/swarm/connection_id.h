// ConnectionId: the swarm's number for one connection, pending or established,
// unique for the life of the swarm.
#ifndef ORVIK_NET_SWARM_CONNECTION_ID_H_
#define ORVIK_NET_SWARM_CONNECTION_ID_H_

#include <compare>
#include <cstdint>
#include <functional>

namespace orvik::net::swarm {

struct ConnectionId {
  std::uint64_t value = 0;
  auto operator<=>(const ConnectionId&) const = default;
};

}  // namespace orvik::net::swarm

template <>
struct std::hash<orvik::net::swarm::ConnectionId> {
  std::size_t operator()(const orvik::net::swarm::ConnectionId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};

#endif  // ORVIK_NET_SWARM_CONNECTION_ID_H_
