// The connection handler of the request-response member: runs every exchange
// of one connection, one stream each. Inbound: read the request to the
// remote's half-close (at most max_request_bytes), parse it, hand it to the
// member with a response slot, write the answer and half-close. Outbound:
// open a stream, write the request, half-close, read and parse the response
// (at most max_response_bytes). Each exchange must end within
// request_timeout; at most max_concurrent_streams run at once, and an inbound
// stream beyond that is reset without any message.
//
// Threads: every call and every exchange runs on the connection's strand
// (HandlerContext). Exchanges keep the handler alive until they end; after
// on_connection_closed they stop without reporting.
#ifndef ORVIK_NET_REQUEST_RESPONSE_HANDLER_H_
#define ORVIK_NET_REQUEST_RESPONSE_HANDLER_H_

#include <atomic>
#include <deque>
#include <map>
#include <memory>

#include "base/expected.h"
#include "net/swarm/connection_handler.h"
#include "net/request_response/types.h"

namespace orvik::net::request_response {

// Messages between the member and its handlers.
struct OutboundRequestMessage {  // member -> handler
  RequestId id;
  std::string bytes;
};
struct InboundRequestMessage {  // handler -> member, and the ones below
  RequestId id;
  swarm::AnyMessage request;
  std::shared_ptr<ResponseSlot> slot;
};
struct ResponseSentMessage {
  RequestId id;
};
struct InboundFailureMessage {
  RequestId id;
  RequestFailure error;
};
struct ResponseMessage {
  RequestId id;
  swarm::AnyMessage response;
};
struct OutboundFailureMessage {
  RequestId id;
  RequestFailure error;
};

class Handler final : public swarm::ConnectionHandler,
                      public std::enable_shared_from_this<Handler> {
 public:
  Handler(std::shared_ptr<const Config> config,
          std::shared_ptr<std::atomic<std::uint64_t>> request_ids);

  void attach(swarm::HandlerContext context) override;
  std::vector<std::string> inbound_protocols() const override;
  void on_inbound_stream(std::string protocol, ByteStreamPtr stream) override;
  void on_outbound_stream(std::string protocol, ByteStreamPtr stream, swarm::AnyMessage info) override;
  void on_outbound_stream_error(std::error_code error, swarm::AnyMessage info) override;
  void on_behaviour_message(swarm::AnyMessage message) override;
  bool keep_alive() const override;
  std::optional<swarm::HandlerAction> poll() override;
  void on_connection_closed() override;

  std::size_t running_exchanges() const { return exchanges_.size(); }

 private:
  struct Exchange;
  asio::awaitable<void> serve_inbound(std::shared_ptr<Exchange> exchange);
  asio::awaitable<void> run_outbound(std::shared_ptr<Exchange> exchange, std::string request);
  std::shared_ptr<Exchange> begin(ByteStreamPtr stream, RequestId id);
  void end(const std::shared_ptr<Exchange>& exchange);
  void notify(swarm::AnyMessage message);

  std::shared_ptr<const Config> config_;
  std::shared_ptr<std::atomic<std::uint64_t>> request_ids_;
  swarm::HandlerContext context_;
  std::deque<swarm::HandlerAction> actions_;
  std::map<RequestId, std::string> awaiting_stream_;  // outbound requests waiting for their stream
  std::map<RequestId, std::shared_ptr<Exchange>> exchanges_;
  bool closed_ = false;
};

// Reads `stream` to its end, but never more than `limit` bytes: the bytes and
// whether the end was reached, or the error if reading failed.
struct LimitedRead {
  std::vector<std::uint8_t> bytes;
  bool ended = false;
};
asio::awaitable<base::expected<LimitedRead, std::error_code>> read_to_end_within(ByteStream& stream,
                                                                                 std::size_t limit);

}  // namespace orvik::net::request_response

#endif  // ORVIK_NET_REQUEST_RESPONSE_HANDLER_H_
