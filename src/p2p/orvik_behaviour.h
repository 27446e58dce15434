// OrvikBehaviour: the node's one network behaviour, made of three members in a
// fixed order — gossip, multicast DNS discovery, block request-response — and
// presented to the swarm as one. Every call reaches the members in that order;
// results are concatenated in that order; the first refusal ends a call; what a
// member produces is tagged so that it finds its way back to that member only.
//
// Threads: the behaviour is called only from the swarm owner's task; the
// composed handler only on its connection's strand (see connection_handler.h).
#ifndef ORVIK_P2P_ORVIK_BEHAVIOUR_H_
#define ORVIK_P2P_ORVIK_BEHAVIOUR_H_

#include <array>
#include <cstddef>
#include <memory>
#include <variant>

#include "net/swarm/network_behaviour.h"

namespace orvik::p2p {

// Member order; also the index into OrvikBehaviour::members().
enum class BehaviourMember : std::size_t { kGossipsub = 0, kMdns = 1, kFileTransfer = 2 };
inline constexpr std::size_t kBehaviourMemberCount = 3;

// The event the behaviour hands the swarm's owner: one variant per member, each
// carrying that member's own event unchanged.
struct OrvikBehaviourEvent {
  struct Gossipsub {
    net::swarm::AnyMessage event;
  };
  struct Mdns {
    net::swarm::AnyMessage event;
  };
  struct FileTransfer {
    net::swarm::AnyMessage event;
  };
  std::variant<Gossipsub, Mdns, FileTransfer> value;
};

// A message between the behaviour and a connection's composed handler (or an
// outbound-stream request's info), tagged with the member it belongs to.
struct MemberMessage {
  BehaviourMember member;
  net::swarm::AnyMessage message;
};

class OrvikBehaviour final : public net::swarm::NetworkBehaviour {
 public:
  OrvikBehaviour(std::unique_ptr<net::swarm::NetworkBehaviour> gossipsub,
                 std::unique_ptr<net::swarm::NetworkBehaviour> mdns,
                 std::unique_ptr<net::swarm::NetworkBehaviour> file_transfer);
  ~OrvikBehaviour() override;  // members released in field order

  net::swarm::NetworkBehaviour& gossipsub() { return *members_[0]; }
  net::swarm::NetworkBehaviour& mdns() { return *members_[1]; }
  net::swarm::NetworkBehaviour& file_transfer() { return *members_[2]; }

  std::optional<net::swarm::ConnectionDenied> handle_pending_inbound_connection(
      net::swarm::ConnectionId connection, const net::Multiaddr& local_address,
      const net::Multiaddr& remote_address) override;
  net::swarm::HandlerOrDenied handle_established_inbound_connection(net::swarm::ConnectionId connection,
                                                                    const net::PeerId& peer,
                                                                    const net::Multiaddr& local_address,
                                                                    const net::Multiaddr& remote_address) override;
  net::swarm::AddressesOrDenied handle_pending_outbound_connection(net::swarm::ConnectionId connection,
                                                                   const std::optional<net::PeerId>& peer,
                                                                   std::span<const net::Multiaddr> addresses,
                                                                   net::Endpoint role) override;
  net::swarm::HandlerOrDenied handle_established_outbound_connection(net::swarm::ConnectionId connection,
                                                                     const net::PeerId& peer,
                                                                     const net::Multiaddr& address,
                                                                     net::Endpoint role) override;
  void on_swarm_event(const net::swarm::Event& event) override;
  void on_connection_handler_event(const net::PeerId& peer, net::swarm::ConnectionId connection,
                                   net::swarm::AnyMessage message) override;
  std::optional<net::swarm::BehaviourAction> poll(const net::swarm::Waker& waker) override;

 private:
  // Builds the composed handler from the members' handlers, asked in member
  // order; the first refusal is the answer.
  template <typename AskMember>
  net::swarm::HandlerOrDenied compose_handler(AskMember ask);

  std::array<std::unique_ptr<net::swarm::NetworkBehaviour>, kBehaviourMemberCount> members_;
};

}  // namespace orvik::p2p

#endif  // ORVIK_P2P_ORVIK_BEHAVIOUR_H_
