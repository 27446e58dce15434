/*
 * Keeps the request-response state across a peer's connections: which requests are in flight on
 * each, which wait for a connection to their peer, and which addresses are known. send_request
 * dispatches on an existing connection, or queues the request and asks the swarm to dial. Swarm
 * events then flush or fail those queues, and handler messages become events. Actions and events
 * wait in queues until the swarm polls, and wake() prompts it through the last waker it passed.
 */
#include "net/request_response/behaviour.h"

#include <algorithm>

#include "net/request_response/handler.h"

namespace orvik::net::request_response {
namespace {

// Removes the first matching id and returns false when it is absent, so a late or repeated message
// for a finished request yields no event.
bool take(std::vector<RequestId>& ids, RequestId id) {
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return false;
  ids.erase(it);
  return true;
}

}  // namespace

// config_ and the request counter are shared with every Handler created for a connection.
Behaviour::Behaviour(Config config)
    : config_(std::make_shared<const Config>(std::move(config))),
      request_ids_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

void Behaviour::wake() {
  if (waker_) waker_();
}

RequestId Behaviour::send_request(const PeerId& peer, std::string request_bytes) {
  // Pre-increment makes the first id 1.
  RequestId id{++*request_ids_};
  for (auto& connection : connections_) {
    // The first matching connection, in list order, carries the request.
    if (connection.peer == peer) {
      dispatch(connection, {id, std::move(request_bytes)});
      wake();
      return id;
    }
  }
  auto& queue = waiting_for_connection_[peer];
  // Only the first queued request for a peer asks for a dial; later ones wait on that dial.
  if (queue.empty()) actions_.push_back(swarm::DialPeer{peer, {}});
  queue.push_back({id, std::move(request_bytes)});
  wake();
  return id;
}

void Behaviour::add_address(const PeerId& peer, const Multiaddr& address) {
  auto& list = addresses_[peer];
  if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
}

void Behaviour::dispatch(Connection& connection, Queued request) {
  // Recorded as outbound so that closing the connection fails it with kConnectionClosed.
  connection.outbound.push_back(request.id);
  actions_.push_back(swarm::NotifyHandler{connection.peer, connection.id,
                                          OutboundRequestMessage{request.id, std::move(request.bytes)}});
}

Behaviour::Connection* Behaviour::find(swarm::ConnectionId id) {
  for (auto& connection : connections_)
    if (connection.id == id) return &connection;
  return nullptr;
}

swarm::HandlerOrDenied Behaviour::handle_established_inbound_connection(swarm::ConnectionId, const PeerId&,
                                                                        const Multiaddr&, const Multiaddr&) {
  return swarm::ConnectionHandlerPtr(std::make_shared<Handler>(config_, request_ids_));
}

swarm::HandlerOrDenied Behaviour::handle_established_outbound_connection(swarm::ConnectionId, const PeerId&,
                                                                         const Multiaddr&, Endpoint) {
  return swarm::ConnectionHandlerPtr(std::make_shared<Handler>(config_, request_ids_));
}

swarm::AddressesOrDenied Behaviour::handle_pending_outbound_connection(swarm::ConnectionId,
                                                                       const std::optional<PeerId>& peer,
                                                                       std::span<const Multiaddr>, Endpoint) {
  std::vector<Multiaddr> out;
  // Without a peer id, nothing is offered. Otherwise, addresses of existing dialled connections
  // come first, then those from add_address.
  if (!peer) return out;
  for (const auto& connection : connections_)
    if (connection.peer == *peer && connection.endpoint == Endpoint::kDialer)
      out.push_back(connection.remote_address);
  if (auto it = addresses_.find(*peer); it != addresses_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

void Behaviour::on_swarm_event(const swarm::Event& event) {
  if (auto* established = std::get_if<swarm::ConnectionEstablished>(&event)) {
    connections_.push_back(
        {established->connection, established->peer, established->endpoint, established->remote_address, {}, {}});
    auto waiting = waiting_for_connection_.find(established->peer);
    if (waiting != waiting_for_connection_.end()) {
      auto queued = std::move(waiting->second);
      waiting_for_connection_.erase(waiting);
      // Every request waiting for this peer goes to the new connection, in queue order.
      for (auto& request : queued) dispatch(connections_.back(), std::move(request));
    }
  } else if (auto* closed = std::get_if<swarm::ConnectionClosed>(&event)) {
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [&](const Connection& c) { return c.id == closed->connection; });
    if (it == connections_.end()) return;
    Connection gone = std::move(*it);
    connections_.erase(it);
    // Each request still open in either direction fails with kConnectionClosed.
    for (auto id : gone.outbound)
      events_.push_back(OutboundFailure{
          gone.peer, gone.id, id, {RequestFailureKind::kConnectionClosed, "connection closed"}});
    for (auto id : gone.inbound)
      events_.push_back(InboundFailure{
          gone.peer, gone.id, id, {RequestFailureKind::kConnectionClosed, "connection closed"}});
  } else if (auto* failed = std::get_if<swarm::OutgoingConnectionError>(&event)) {
    // A dial without a peer id has no queue to fail.
    if (!failed->peer) return;
    auto waiting = waiting_for_connection_.find(*failed->peer);
    if (waiting == waiting_for_connection_.end()) return;
    for (auto& request : waiting->second)
      events_.push_back(OutboundFailure{
          *failed->peer, std::nullopt, request.id, {RequestFailureKind::kDialFailure, failed->error.message()}});
    // Erasing the queue lets the next send_request to this peer dial again.
    waiting_for_connection_.erase(waiting);
  }
}

void Behaviour::on_connection_handler_event(const PeerId& peer, swarm::ConnectionId id,
                                            swarm::AnyMessage message) {
  Connection* connection = find(id);
  if (!connection) return;  // closed already: its requests were failed then
  if (auto* m = message.get<InboundRequestMessage>()) {
    // Tracked so that a close can fail it and a later ResponseSent can be matched to it.
    connection->inbound.push_back(m->id);
    events_.push_back(
        InboundRequest{peer, id, m->id, std::move(m->request), ResponseChannel(std::move(m->slot))});
  } else if (auto* m = message.get<ResponseSentMessage>()) {
    if (take(connection->inbound, m->id)) events_.push_back(ResponseSent{peer, id, m->id});
  } else if (auto* m = message.get<InboundFailureMessage>()) {
    take(connection->inbound, m->id);  // also for requests that never parsed
    events_.push_back(InboundFailure{peer, id, m->id, std::move(m->error)});
  } else if (auto* m = message.get<ResponseMessage>()) {
    // Emitted only while the id is still outstanding, so a request that has already ended yields
    // no second event.
    if (take(connection->outbound, m->id))
      events_.push_back(Response{peer, id, m->id, std::move(m->response)});
  } else if (auto* m = message.get<OutboundFailureMessage>()) {
    if (take(connection->outbound, m->id))
      events_.push_back(OutboundFailure{peer, id, m->id, std::move(m->error)});
  }
}

std::optional<Event> Behaviour::poll_event(const swarm::Waker& waker) {
  // The waker is replaced on every poll, so wake() reaches the latest poller.
  waker_ = waker;
  if (events_.empty()) return std::nullopt;
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<swarm::BehaviourAction> Behaviour::poll_action(const swarm::Waker& waker) {
  waker_ = waker;
  if (actions_.empty()) return std::nullopt;
  swarm::BehaviourAction action = std::move(actions_.front());
  actions_.pop_front();
  return action;
}

std::optional<swarm::BehaviourAction> Behaviour::poll(const swarm::Waker& waker) {
  // Actions go out before events, and an event is wrapped as GenerateEvent for the swarm.
  if (auto action = poll_action(waker)) return action;
  if (auto event = poll_event(waker))
    return swarm::BehaviourAction(swarm::GenerateEvent{swarm::AnyMessage(std::move(*event))});
  return std::nullopt;
}

}  // namespace orvik::net::request_response
