/*
 * Connects the gossip Router to the swarm: each established connection gets a fresh Handler and is
 * registered with the router, and swarm and handler events become router calls. poll() drains the
 * router's outputs into swarm actions, framing each SendRpc for its connection's handler. Once the
 * outputs run out, it arms the heartbeat timer so the swarm is woken again.
 */
#include "net/gossipsub/behaviour.h"

#include "net/gossipsub/frame.h"

namespace orvik::net::gossipsub {

// key_ is declared before router_, so it has already been moved in when the router's peer id is
// derived from it; reordering the fields would break this.
Behaviour::Behaviour(Ed25519KeyPair key, asio::any_io_executor executor, Router::Clock clock)
    : key_(std::move(key)),
      router_(PeerId::from_public_key(key_.public_key()), std::move(clock)),
      heartbeat_timer_(std::move(executor)) {}

Behaviour::~Behaviour() { heartbeat_timer_.cancel(); }

swarm::HandlerOrDenied Behaviour::handle_established_inbound_connection(swarm::ConnectionId connection,
                                                                        const PeerId& peer, const Multiaddr&,
                                                                        const Multiaddr&) {
  return new_handler(peer, connection);
}

swarm::HandlerOrDenied Behaviour::handle_established_outbound_connection(swarm::ConnectionId connection,
                                                                         const PeerId& peer, const Multiaddr&,
                                                                         Endpoint) {
  return new_handler(peer, connection);
}

swarm::HandlerOrDenied Behaviour::new_handler(const PeerId& peer, swarm::ConnectionId connection) {
  // The router learns of the connection here rather than from
  // ConnectionEstablished, so that what the handler reports right after its
  // start always finds the peer known.
  router_.on_connection_established(peer, connection);
  return std::make_shared<Handler>();
}

void Behaviour::on_swarm_event(const swarm::Event& event) {
  if (const auto* established = std::get_if<swarm::ConnectionEstablished>(&event)) {
    // This is also reached after new_handler has registered the same connection; the router adds a
    // connection id only once, so the repeat is harmless.
    router_.on_connection_established(established->peer, established->connection);
  } else if (const auto* closed = std::get_if<swarm::ConnectionClosed>(&event)) {
    router_.on_connection_closed(closed->peer, closed->connection);
  }
}

void Behaviour::on_connection_handler_event(const PeerId& peer, swarm::ConnectionId connection,
                                            swarm::AnyMessage message) {
  auto* event = message.get<HandlerEvent>();
  if (!event) return;
  if (const auto* opened = std::get_if<StreamOpened>(event)) {
    router_.on_stream_negotiated(peer, connection, opened->version, opened->outbound);
  } else if (const auto* received = std::get_if<RpcReceived>(event)) {
    router_.on_rpc(peer, connection, received->rpc);
  } else {
    // The only remaining alternative is OutboundFailed.
    router_.on_gossip_unsupported(peer, connection);
  }
}

std::optional<swarm::BehaviourAction> Behaviour::poll(const swarm::Waker& waker) {
  // This runs on every poll, even when queued outputs make poll() return early.
  router_.poll_heartbeat();
  while (auto output = router_.next_output()) {
    if (auto* event = std::get_if<Event>(&*output)) {
      return swarm::GenerateEvent{swarm::AnyMessage(std::move(*event))};
    }
    auto& send = std::get<SendRpc>(*output);
    HandlerSend message;
    // Our RPCs are small; one that would not fit a frame is not sent.
    if (!append_frame(message.frame, encode_rpc(send.rpc))) continue;
    return swarm::NotifyHandler{send.peer, send.connection, swarm::AnyMessage(std::move(message))};
  }
  // Setting a new expiry ends any earlier wait with an error, so only the newest wait can call the
  // waker.
  heartbeat_timer_.expires_at(router_.next_heartbeat());
  heartbeat_timer_.async_wait([waker](const std::error_code& error) {
    // After the destructor's cancel, the wait completes with an error, so the waker is not called.
    if (!error && waker) waker();
  });
  return std::nullopt;
}

}  // namespace orvik::net::gossipsub
