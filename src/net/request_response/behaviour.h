// Behaviour: a swarm member for one request-response protocol, in the
// libp2p request-response pattern: every exchange on a stream of its own,
// the requester writes its whole request and half-closes, the responder
// answers after reading all of it and half-closes in turn. Messages are bytes
// here; a codec wrapper (FileTransfer) turns them into typed values.
//
// It answers in both directions: inbound requests come out as events carrying
// a ResponseChannel, send_request starts an outbound one (dialling the peer
// when no connection exists). A connection's closing ends what is still
// unanswered on it with failure events. handle_pending_outbound_connection
// offers the addresses of connections this node dialled to the peer, then
// the addresses given to add_address.
//
// Threads: the NetworkBehaviour calls, send_request and add_address come from
// the swarm owner's task; ResponseChannel::send may come from any thread.
#ifndef ORVIK_NET_REQUEST_RESPONSE_BEHAVIOUR_H_
#define ORVIK_NET_REQUEST_RESPONSE_BEHAVIOUR_H_

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "net/swarm/network_behaviour.h"
#include "net/request_response/types.h"

namespace orvik::net::request_response {

class Behaviour final : public swarm::NetworkBehaviour {
 public:
  explicit Behaviour(Config config);

  // Queues a request to `peer`; its outcome comes as a Response or an
  // OutboundFailure event with the returned id.
  RequestId send_request(const PeerId& peer, std::string request_bytes);
  // Remembers an address of `peer` for dials that name it.
  void add_address(const PeerId& peer, const Multiaddr& address);

  // poll() split in two for wrappers that retype the events: the next
  // action for the swarm other than an event, then the next event.
  std::optional<swarm::BehaviourAction> poll_action(const swarm::Waker& waker);
  std::optional<Event> poll_event(const swarm::Waker& waker);

  swarm::HandlerOrDenied handle_established_inbound_connection(swarm::ConnectionId, const PeerId&, const Multiaddr&,
                                                               const Multiaddr&) override;
  swarm::AddressesOrDenied handle_pending_outbound_connection(swarm::ConnectionId, const std::optional<PeerId>& peer,
                                                              std::span<const Multiaddr>, Endpoint) override;
  swarm::HandlerOrDenied handle_established_outbound_connection(swarm::ConnectionId, const PeerId&, const Multiaddr&,
                                                                Endpoint) override;
  void on_swarm_event(const swarm::Event& event) override;
  void on_connection_handler_event(const PeerId& peer, swarm::ConnectionId connection,
                                   swarm::AnyMessage message) override;
  // Actions first (messages to handlers, dials), then events, wrapped as
  // GenerateEvent{Event}.
  std::optional<swarm::BehaviourAction> poll(const swarm::Waker& waker) override;

 private:
  struct Connection {
    swarm::ConnectionId id;
    PeerId peer;
    Endpoint endpoint;
    Multiaddr remote_address;
    std::vector<RequestId> outbound;  // sent to the handler, unanswered
    std::vector<RequestId> inbound;   // handed to the owner, not yet sent or failed
  };
  struct Queued {
    RequestId id;
    std::string bytes;
  };

  Connection* find(swarm::ConnectionId id);
  void dispatch(Connection& connection, Queued request);
  void wake();

  std::shared_ptr<const Config> config_;
  std::shared_ptr<std::atomic<std::uint64_t>> request_ids_;
  std::vector<Connection> connections_;  // established, in order
  std::map<PeerId, std::vector<Queued>> waiting_for_connection_;
  std::map<PeerId, std::vector<Multiaddr>> addresses_;
  std::deque<swarm::BehaviourAction> actions_;
  std::deque<Event> events_;
  swarm::Waker waker_;
};

}  // namespace orvik::net::request_response

#endif  // ORVIK_NET_REQUEST_RESPONSE_BEHAVIOUR_H_
