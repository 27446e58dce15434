/*
 * Implements the block protocol member by wrapping a request_response::Behaviour.
 * file_transfer_config supplies the protocol name, the limits and the JSON readers that turn raw
 * bytes into AnyMessage values. FileTransfer serializes outgoing requests and responses to text
 * before handing them to the inner behaviour. On the way out, poll first passes on the inner
 * behaviour's actions and then converts its events into FileTransferEvent values wrapped as
 * GenerateEvent, so the swarm's owner receives typed block messages.
 */
#include "p2p/file_transfer.h"

namespace orvik::p2p {

net::request_response::Config file_transfer_config(std::chrono::milliseconds timeout) {
  net::request_response::Config config;
  config.protocols = {std::string(FILE_TRANSFER_PROTOCOL)};
  config.request_timeout = timeout;
  config.max_concurrent_streams = MAX_BLOCK_STREAMS;
  config.max_request_bytes = MAX_BLOCK_REQUEST_BYTES;
  config.max_response_bytes = MAX_BLOCK_RESPONSE_BYTES;
  // A decoding failure is returned as the reader's error text instead of a message; a successful
  // read is stored as an AnyMessage holding a BlockRequest, the type poll_event later extracts
  // with get<BlockRequest>.
  config.read_request = [](std::span<const std::uint8_t> bytes) -> base::expected<net::swarm::AnyMessage, std::string> {
    auto read = read_block_request(as_text(bytes));
    if (!read) return base::unexpected(read.error().to_string());
    return net::swarm::AnyMessage(std::move(read.value()));
  };
  config.read_response = [](std::span<const std::uint8_t> bytes) -> base::expected<net::swarm::AnyMessage, std::string> {
    auto read = read_block_response(as_text(bytes));
    if (!read) return base::unexpected(read.error().to_string());
    return net::swarm::AnyMessage(std::move(read.value()));
  };
  return config;
}

FileTransfer::FileTransfer(net::request_response::Config config) : inner_(std::move(config)) {}

// The request becomes text before it reaches the inner behaviour; reserve(128) only sizes the
// buffer up front, and a longer serialization still grows it.
net::request_response::RequestId FileTransfer::send_request(const net::PeerId& peer, const BlockRequest& request) {
  std::string bytes;
  bytes.reserve(128);
  BlockRequest::serialize(request, bytes);
  return inner_.send_request(peer, std::move(bytes));
}

std::optional<BlockResponse> FileTransfer::send_response(net::request_response::ResponseChannel channel,
                                                         BlockResponse response) {
  // Checking is_open first avoids serializing when nothing waits; in both failure paths the
  // response is moved back out untouched.
  if (!channel.is_open()) return response;
  std::string bytes;
  bytes.reserve(128);
  BlockResponse::serialize(response, bytes);
  if (!channel.send(bytes)) return response;
  return std::nullopt;
}

std::optional<FileTransferEvent> FileTransfer::poll_event(const net::swarm::Waker& waker) {
  auto event = inner_.poll_event(waker);
  if (!event) return std::nullopt;
  // Only the two payload-carrying events are re-typed, with their AnyMessage unpacked to the
  // concrete BlockRequest or BlockResponse the readers produced; failures and ResponseSent pass
  // through as they are, since FileTransferEvent aliases those types.
  return std::visit(
      [](auto&& e) -> FileTransferEvent {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, net::request_response::InboundRequest>) {
          return FileTransferInboundRequest{std::move(e.peer), e.connection, e.id,
                                            std::move(*e.request.template get<BlockRequest>()),
                                            std::move(e.channel)};
        } else if constexpr (std::is_same_v<E, net::request_response::Response>) {
          return FileTransferResponse{std::move(e.peer), e.connection, e.id,
                                      std::move(*e.response.template get<BlockResponse>())};
        } else {
          return std::move(e);
        }
      },
      std::move(*event));
}

std::optional<net::swarm::BehaviourAction> FileTransfer::poll(const net::swarm::Waker& waker) {
  // Inner actions take priority: an event is converted only when the inner behaviour has no action
  // to hand back on this poll.
  if (auto action = inner_.poll_action(waker)) return action;
  if (auto event = poll_event(waker))
    return net::swarm::BehaviourAction(net::swarm::GenerateEvent{net::swarm::AnyMessage(std::move(*event))});
  return std::nullopt;
}

}  // namespace orvik::p2p
