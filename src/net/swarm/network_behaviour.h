// NetworkBehaviour: what a node wants to do on its connections, as the swarm
// sees it. The swarm owns exactly one behaviour (compose members inside it)
// and calls it only from its owner's task, while the owner waits in
// Swarm::next_event; nothing here needs a lock.
//
// Wake-ups: poll() gets a Waker. When it returns nullopt the behaviour keeps
// the waker and calls it (any thread, cheap, any number of times) once it has
// an action ready; the swarm then polls again. The swarm also polls after
// every action and after every call into the behaviour, so a behaviour that
// only reacts to calls need not use the waker. No busy polling.
#ifndef ORVIK_NET_SWARM_NETWORK_BEHAVIOUR_H_
#define ORVIK_NET_SWARM_NETWORK_BEHAVIOUR_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "net/core/endpoint.h"
#include "net/swarm/connection_handler.h"
#include "net/swarm/connection_id.h"
#include "net/core/multiaddr.h"
#include "net/swarm/any_message.h"
#include "net/core/peer_id.h"
#include "net/swarm/event.h"

namespace orvik::net::swarm {

struct ConnectionDenied {
  std::string reason;
};

// A behaviour's answer for a connection: the handler (or the addresses to
// dial), or why it refuses the connection.
using HandlerOrDenied = base::expected<ConnectionHandlerPtr, ConnectionDenied>;
using AddressesOrDenied = base::expected<std::vector<Multiaddr>, ConnectionDenied>;
using Waker = std::function<void()>;

// --- Actions a behaviour hands the swarm from poll() ---

// An event for the swarm's owner (delivered as the Event BehaviourEvent).
struct GenerateEvent {
  AnyMessage event;
};
// A message for the handler of one connection to `peer`, or, when
// `connection` is empty, of any one established connection to it. Dropped
// when there is no such connection.
struct NotifyHandler {
  PeerId peer;
  std::optional<ConnectionId> connection;
  AnyMessage message;
};
// Dial `addresses` (and what handle_pending_outbound_connection adds).
struct DialPeer {
  std::optional<PeerId> peer;
  std::vector<Multiaddr> addresses;
};
struct ListenOn {
  Multiaddr address;
};
// Close one connection to `peer`, or all of them when `connection` is empty.
struct CloseConnection {
  PeerId peer;
  std::optional<ConnectionId> connection;
};

using BehaviourAction = std::variant<GenerateEvent, NotifyHandler, DialPeer, ListenOn, CloseConnection>;

class NetworkBehaviour {
 public:
  virtual ~NetworkBehaviour() = default;

  // 1. Before an accepted connection is upgraded. nullopt lets it through;
  //    unless overridden, every connection is let through.
  virtual std::optional<ConnectionDenied> handle_pending_inbound_connection(ConnectionId connection,
                                                                            const Multiaddr& local_address,
                                                                            const Multiaddr& remote_address) {
    return std::nullopt;
  }

  // 2. An accepted connection finished its upgrade: its handler, or a refusal
  //    (the swarm then closes the connection).
  virtual HandlerOrDenied handle_established_inbound_connection(ConnectionId connection, const PeerId& peer,
                                                                const Multiaddr& local_address,
                                                                const Multiaddr& remote_address) = 0;

  // 3. A dial is about to start: further addresses to dial beside the dial's
  //    own, or a refusal (the dial fails at once); unless overridden, none.
  virtual AddressesOrDenied handle_pending_outbound_connection(ConnectionId connection,
                                                               const std::optional<PeerId>& peer,
                                                               std::span<const Multiaddr> addresses,
                                                               Endpoint role) {
    return std::vector<Multiaddr>{};
  }

  // 4. A dialled connection finished its upgrade: its handler, or a refusal.
  virtual HandlerOrDenied handle_established_outbound_connection(ConnectionId connection, const PeerId& peer,
                                                                 const Multiaddr& address, Endpoint role) = 0;

  // 5. Every swarm event except BehaviourEvent, before the owner sees it.
  virtual void on_swarm_event(const Event& event) = 0;

  // 6. A NotifyBehaviour message from the handler of `connection` to `peer`.
  virtual void on_connection_handler_event(const PeerId& peer, ConnectionId connection, AnyMessage message) = 0;

  // 7. The next action, or nullopt (keep `waker` and call it when ready).
  virtual std::optional<BehaviourAction> poll(const Waker& waker) = 0;
};

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_NETWORK_BEHAVIOUR_H_
