// FileTransfer: the block protocol member of the node's behaviour, the
// request-response member on "/orvik/file-transfer/1.0.0" with BlockRequest
// and BlockResponse in their JSON form, in both directions: 10 s per
// exchange, at most 100 exchanges at once on one connection, requests read
// up to 1 MiB and responses up to 10 MiB.
//
// Threads: as request_response::Behaviour: everything from the swarm owner's
// task, except send_response, which may be called from any thread.
#ifndef ORVIK_P2P_FILE_TRANSFER_H_
#define ORVIK_P2P_FILE_TRANSFER_H_

#include <chrono>
#include <optional>
#include <variant>

#include "net/request_response/behaviour.h"
#include "p2p/block_messages.h"

namespace orvik::p2p {

inline constexpr std::chrono::seconds BLOCK_REQUEST_TIMEOUT{10};
inline constexpr std::size_t MAX_BLOCK_STREAMS = 100;
inline constexpr std::size_t MAX_BLOCK_REQUEST_BYTES = 1'048'576;
inline constexpr std::size_t MAX_BLOCK_RESPONSE_BYTES = 10'485'760;

struct FileTransferInboundRequest {
  net::PeerId peer;
  net::swarm::ConnectionId connection;
  net::request_response::RequestId id;
  BlockRequest request;
  net::request_response::ResponseChannel channel;
};
struct FileTransferResponse {
  net::PeerId peer;
  net::swarm::ConnectionId connection;
  net::request_response::RequestId id;
  BlockResponse response;
};
using FileTransferOutboundFailure = net::request_response::OutboundFailure;
using FileTransferInboundFailure = net::request_response::InboundFailure;
using FileTransferResponseSent = net::request_response::ResponseSent;

using FileTransferEvent = std::variant<FileTransferInboundRequest, FileTransferResponse, FileTransferOutboundFailure,
                                       FileTransferInboundFailure, FileTransferResponseSent>;

// The member's settings with the JSON codec; `timeout` can be shortened for
// tests.
net::request_response::Config file_transfer_config(std::chrono::milliseconds timeout = BLOCK_REQUEST_TIMEOUT);

class FileTransfer final : public net::swarm::NetworkBehaviour {
 public:
  explicit FileTransfer(net::request_response::Config config = file_transfer_config());

  net::request_response::RequestId send_request(const net::PeerId& peer, const BlockRequest& request);
  // Answers an inbound request. nullopt when the response went out to the
  // exchange; the response handed back when nothing waits for it any more
  // (the connection is gone or the exchange timed out).
  static std::optional<BlockResponse> send_response(net::request_response::ResponseChannel channel,
                                                    BlockResponse response);
  void add_address(const net::PeerId& peer, const net::Multiaddr& address) { inner_.add_address(peer, address); }

  std::optional<FileTransferEvent> poll_event(const net::swarm::Waker& waker);

  std::optional<net::swarm::ConnectionDenied> handle_pending_inbound_connection(
      net::swarm::ConnectionId connection, const net::Multiaddr& local_address,
      const net::Multiaddr& remote_address) override {
    return inner_.handle_pending_inbound_connection(connection, local_address, remote_address);
  }
  net::swarm::HandlerOrDenied handle_established_inbound_connection(net::swarm::ConnectionId connection, const net::PeerId& peer,
                                                             const net::Multiaddr& local_address,
                                                             const net::Multiaddr& remote_address) override {
    return inner_.handle_established_inbound_connection(connection, peer, local_address, remote_address);
  }
  net::swarm::AddressesOrDenied handle_pending_outbound_connection(net::swarm::ConnectionId connection,
                                                            const std::optional<net::PeerId>& peer,
                                                            std::span<const net::Multiaddr> addresses,
                                                            net::Endpoint role) override {
    return inner_.handle_pending_outbound_connection(connection, peer, addresses, role);
  }
  net::swarm::HandlerOrDenied handle_established_outbound_connection(net::swarm::ConnectionId connection, const net::PeerId& peer,
                                                              const net::Multiaddr& address,
                                                              net::Endpoint role) override {
    return inner_.handle_established_outbound_connection(connection, peer, address, role);
  }
  void on_swarm_event(const net::swarm::Event& event) override { inner_.on_swarm_event(event); }
  void on_connection_handler_event(const net::PeerId& peer, net::swarm::ConnectionId connection,
                                   net::swarm::AnyMessage message) override {
    inner_.on_connection_handler_event(peer, connection, std::move(message));
  }
  // Events come out as GenerateEvent{FileTransferEvent}.
  std::optional<net::swarm::BehaviourAction> poll(const net::swarm::Waker& waker) override;

 private:
  net::request_response::Behaviour inner_;
};

}  // namespace orvik::p2p

#endif  // ORVIK_P2P_FILE_TRANSFER_H_
