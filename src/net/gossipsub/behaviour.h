// Behaviour: the gossip member of the node's behaviour. It owns the
// Router, gives every established connection a Handler, feeds
// the router what the swarm and the handlers report, and hands out what the
// router produces: Event values (as GenerateEvent) and framed RPCs
// for a connection's handler (as NotifyHandler with HandlerSend).
// Threads: like every NetworkBehaviour, called only from the swarm owner's
// task. The heartbeat timer runs on `executor` and only calls the waker.
#ifndef ORVIK_NET_GOSSIPSUB_BEHAVIOUR_H_
#define ORVIK_NET_GOSSIPSUB_BEHAVIOUR_H_

#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "net/gossipsub/handler.h"
#include "net/gossipsub/router.h"
#include "net/core/identity.h"
#include "net/swarm/network_behaviour.h"

namespace orvik::net::gossipsub {

class Behaviour final : public swarm::NetworkBehaviour {
 public:
  // `key` is the node's identity (messages the node would publish are signed
  // with it; its peer id marks our own messages coming back). `clock` drives
  // the router; the heartbeat timer always uses the steady clock.
  Behaviour(Ed25519KeyPair key, asio::any_io_executor executor,
            Router::Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~Behaviour() override;

  swarm::HandlerOrDenied handle_established_inbound_connection(swarm::ConnectionId connection, const PeerId& peer,
                                                               const Multiaddr& local_address,
                                                               const Multiaddr& remote_address) override;
  swarm::HandlerOrDenied handle_established_outbound_connection(swarm::ConnectionId connection, const PeerId& peer,
                                                                const Multiaddr& address, Endpoint role) override;
  void on_swarm_event(const swarm::Event& event) override;
  void on_connection_handler_event(const PeerId& peer, swarm::ConnectionId connection,
                                   swarm::AnyMessage message) override;
  std::optional<swarm::BehaviourAction> poll(const swarm::Waker& waker) override;

  const Router& router() const { return router_; }

 private:
  swarm::HandlerOrDenied new_handler(const PeerId& peer, swarm::ConnectionId connection);

  Ed25519KeyPair key_;
  Router router_;
  asio::steady_timer heartbeat_timer_;
};

}  // namespace orvik::net::gossipsub

#endif  // ORVIK_NET_GOSSIPSUB_BEHAVIOUR_H_
