/*
 * Combines three NetworkBehaviour members behind one interface. Inbound connection checks stop at
 * the first denial; established connections get a ComposedHandler made of one handler per member
 * in member order; pending outbound dials collect every member's addresses. Traffic is routed by
 * index: poll tags each action with the producing member's position, wrapping generated events in
 * OrvikBehaviourEvent and handler notifications in MemberMessage, and on_connection_handler_event
 * uses an incoming MemberMessage's tag to deliver it to that member alone.
 */
#include "p2p/orvik_behaviour.h"

#include "p2p/composed_handler.h"

namespace orvik::p2p {

namespace {

// kFileTransfer falls out of the switch to the final return, which also catches any value outside
// the three.
OrvikBehaviourEvent wrap_event(BehaviourMember member, net::swarm::AnyMessage event) {
  switch (member) {
    case BehaviourMember::kGossipsub:
      return {OrvikBehaviourEvent::Gossipsub{std::move(event)}};
    case BehaviourMember::kMdns:
      return {OrvikBehaviourEvent::Mdns{std::move(event)}};
    case BehaviourMember::kFileTransfer:
      break;
  }
  return {OrvikBehaviourEvent::FileTransfer{std::move(event)}};
}

}  // namespace

OrvikBehaviour::OrvikBehaviour(std::unique_ptr<net::swarm::NetworkBehaviour> gossipsub,
                               std::unique_ptr<net::swarm::NetworkBehaviour> mdns,
                               std::unique_ptr<net::swarm::NetworkBehaviour> file_transfer)
    : members_{std::move(gossipsub), std::move(mdns), std::move(file_transfer)} {}

// Members are reset in array order, gossipsub first, instead of the reverse order the array's own
// destructor would use.
OrvikBehaviour::~OrvikBehaviour() {
  for (auto& m : members_) m.reset();
}

std::optional<net::swarm::ConnectionDenied> OrvikBehaviour::handle_pending_inbound_connection(
    net::swarm::ConnectionId connection, const net::Multiaddr& local_address, const net::Multiaddr& remote_address) {
  // Later members are not asked once one denies, so they never see that attempt.
  for (auto& m : members_) {
    if (auto denied = m->handle_pending_inbound_connection(connection, local_address, remote_address)) {
      return denied;
    }
  }
  return std::nullopt;
}

template <typename AskMember>
net::swarm::HandlerOrDenied OrvikBehaviour::compose_handler(AskMember ask) {
  // Slot i holds the handler of members_[i]; a refusal returns before any ComposedHandler is made,
  // releasing handlers already obtained.
  std::array<net::swarm::ConnectionHandlerPtr, kBehaviourMemberCount> handlers;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    auto answer = ask(*members_[i]);
    if (!answer) return base::unexpected(std::move(answer.error()));
    handlers[i] = std::move(*answer);
  }
  return std::make_shared<ComposedHandler>(std::move(handlers));
}

net::swarm::HandlerOrDenied OrvikBehaviour::handle_established_inbound_connection(
    net::swarm::ConnectionId connection, const net::PeerId& peer, const net::Multiaddr& local_address,
    const net::Multiaddr& remote_address) {
  return compose_handler([&](net::swarm::NetworkBehaviour& m) {
    return m.handle_established_inbound_connection(connection, peer, local_address, remote_address);
  });
}

net::swarm::AddressesOrDenied OrvikBehaviour::handle_pending_outbound_connection(
    net::swarm::ConnectionId connection, const std::optional<net::PeerId>& peer,
    std::span<const net::Multiaddr> addresses, net::Endpoint role) {
  // Unlike handler composition, every member's addresses are concatenated; e.g. mdns offering two
  // and the others none yields those two. One refusal discards all gathered so far.
  std::vector<net::Multiaddr> gathered;
  for (auto& m : members_) {
    auto answer = m->handle_pending_outbound_connection(connection, peer, addresses, role);
    if (!answer) return base::unexpected(std::move(answer.error()));
    auto& more = *answer;
    gathered.insert(gathered.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return gathered;
}

net::swarm::HandlerOrDenied OrvikBehaviour::handle_established_outbound_connection(net::swarm::ConnectionId connection,
                                                                                   const net::PeerId& peer,
                                                                                   const net::Multiaddr& address,
                                                                                   net::Endpoint role) {
  return compose_handler([&](net::swarm::NetworkBehaviour& m) {
    return m.handle_established_outbound_connection(connection, peer, address, role);
  });
}

// Swarm events go to every member, in member order.
void OrvikBehaviour::on_swarm_event(const net::swarm::Event& event) {
  for (auto& m : members_) m->on_swarm_event(event);
}

void OrvikBehaviour::on_connection_handler_event(const net::PeerId& peer, net::swarm::ConnectionId connection,
                                                 net::swarm::AnyMessage message) {
  // A message without a MemberMessage tag is dropped; the tag's value is the index of the one
  // member it goes to.
  auto* tagged = message.get<MemberMessage>();
  if (tagged == nullptr) return;
  members_[static_cast<std::size_t>(tagged->member)]->on_connection_handler_event(peer, connection,
                                                                                  std::move(tagged->message));
}

std::optional<net::swarm::BehaviourAction> OrvikBehaviour::poll(const net::swarm::Waker& waker) {
  // The first member with an action ends the poll, so earlier members take precedence; while
  // gossipsub keeps producing actions, mdns and file_transfer are not polled.
  for (std::size_t i = 0; i < members_.size(); ++i) {
    auto action = members_[i]->poll(waker);
    if (!action) continue;
    const auto tag = static_cast<BehaviourMember>(i);
    // GenerateEvent is wrapped so the owner can tell its source, NotifyHandler is tagged for the
    // composed handler, and any other action is returned unchanged.
    if (auto* generated = std::get_if<net::swarm::GenerateEvent>(&*action)) {
      generated->event = wrap_event(tag, std::move(generated->event));
    } else if (auto* notify = std::get_if<net::swarm::NotifyHandler>(&*action)) {
      notify->message = MemberMessage{tag, std::move(notify->message)};
    }
    return action;
  }
  return std::nullopt;
}

}  // namespace orvik::p2p
