// Event: what the swarm reports to its owner (Swarm::next_event) and,
// all but BehaviourEvent, to its network behaviour (on_swarm_event).
// Values only; move-only because a behaviour event is an AnyMessage.
#ifndef ORVIK_NET_SWARM_EVENT_H_
#define ORVIK_NET_SWARM_EVENT_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include "net/core/endpoint.h"
#include "net/swarm/connection_id.h"
#include "net/core/multiaddr.h"
#include "net/swarm/any_message.h"
#include "net/core/peer_id.h"

namespace orvik::net::swarm {

struct ListenerId {
  std::uint64_t value = 0;
  auto operator<=>(const ListenerId&) const = default;
};

// A listener reports one of these per actual address it listens on: at once
// for the addresses it has, and later for each one its wildcard address gains
// (an interface address that came up) or loses (one that went: Expired).
struct NewListenAddr {
  ListenerId listener;
  Multiaddr address;
};
struct ExpiredListenAddr {
  ListenerId listener;
  Multiaddr address;
};
struct ListenerClosed {
  ListenerId listener;
  std::vector<Multiaddr> addresses;
  std::error_code reason;  // empty when closed on request
};
struct ListenerError {
  ListenerId listener;
  std::error_code error;
};

// Established: the upgrade finished and the behaviour gave a handler.
struct ConnectionEstablished {
  PeerId peer;
  ConnectionId connection;
  Endpoint endpoint;
  Multiaddr local_address;
  Multiaddr remote_address;
  std::uint32_t established_count = 0;  // connections to this peer, this one included
};
struct ConnectionClosed {
  PeerId peer;
  ConnectionId connection;
  Endpoint endpoint;
  Multiaddr remote_address;
  std::uint32_t remaining_established = 0;
  std::error_code cause;  // empty for a local close or the idle time-out
};

// An inbound TCP connection was accepted and its upgrade starts.
struct IncomingConnection {
  ConnectionId connection;
  Multiaddr local_address;
  Multiaddr remote_address;
};
struct IncomingConnectionError {
  ConnectionId connection;
  Multiaddr local_address;
  Multiaddr remote_address;
  std::error_code error;
};
struct OutgoingConnectionError {
  ConnectionId connection;
  std::optional<PeerId> peer;
  std::error_code error;
};
struct Dialing {
  ConnectionId connection;
  std::optional<PeerId> peer;
};

// An event the behaviour generated for the owner, unchanged.
struct BehaviourEvent {
  AnyMessage event;
};

using Event =
    std::variant<NewListenAddr, ExpiredListenAddr, ListenerClosed, ListenerError, ConnectionEstablished,
                 ConnectionClosed, IncomingConnection, IncomingConnectionError, OutgoingConnectionError,
                 Dialing, BehaviourEvent>;

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_EVENT_H_
