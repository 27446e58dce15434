// ComposedHandler: the connection handler of OrvikBehaviour, made of one
// handler per member, in member order. Inbound streams go to the first member
// that accepts their protocol; everything a member's handler sends out (stream
// requests, messages for the behaviour) is tagged with that member, and what
// comes back carrying the tag reaches that member's handler only.
// Runs on its connection's strand, like every handler.
#ifndef ORVIK_P2P_COMPOSED_HANDLER_H_
#define ORVIK_P2P_COMPOSED_HANDLER_H_

#include <array>

#include "net/swarm/connection_handler.h"
#include "p2p/orvik_behaviour.h"

namespace orvik::p2p {

class ComposedHandler final : public net::swarm::ConnectionHandler {
 public:
  explicit ComposedHandler(std::array<net::swarm::ConnectionHandlerPtr, kBehaviourMemberCount> members);

  void attach(net::swarm::HandlerContext context) override;
  std::vector<std::string> inbound_protocols() const override;
  void on_inbound_stream(std::string protocol, net::ByteStreamPtr stream) override;
  void on_outbound_stream(std::string protocol, net::ByteStreamPtr stream, net::swarm::AnyMessage info) override;
  void on_outbound_stream_error(std::error_code error, net::swarm::AnyMessage info) override;
  void on_behaviour_message(net::swarm::AnyMessage message) override;
  bool keep_alive() const override;
  std::optional<net::swarm::HandlerAction> poll() override;
  void on_connection_closed() override;

 private:
  net::swarm::ConnectionHandler& member(BehaviourMember m) { return *members_[static_cast<std::size_t>(m)]; }

  std::array<net::swarm::ConnectionHandlerPtr, kBehaviourMemberCount> members_;
};

}  // namespace orvik::p2p

#endif  // ORVIK_P2P_COMPOSED_HANDLER_H_
