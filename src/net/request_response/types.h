// The values of the request-response protocol member: request ids, failure
// kinds, the settings shared by the member and its connection handlers, the
// response channel through which the owner answers one inbound request, and
// the member's events (messages travel as AnyMessage, typed by the codec).
//
// ResponseChannel / ResponseSlot: the slot is shared by the channel (owner's
// task) and the exchange waiting on a connection's strand. Every slot method
// is thread-safe. A slot accepts exactly one response, and none once the
// exchange has stopped waiting (time-out, connection closed); dropping an
// unused channel tells the exchange that no answer will come.
#ifndef ORVIK_NET_REQUEST_RESPONSE_TYPES_H_
#define ORVIK_NET_REQUEST_RESPONSE_TYPES_H_

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/expected.h"
#include "net/swarm/connection_id.h"
#include "net/runtime/wake_signal.h"
#include "net/swarm/any_message.h"
#include "net/core/peer_id.h"

namespace orvik::net::request_response {

struct RequestId {
  std::uint64_t value = 0;
  auto operator<=>(const RequestId&) const = default;
};

enum class RequestFailureKind {
  kTimeout,            // the exchange did not finish in time
  kConnectionClosed,   // the connection went away first
  kDialFailure,        // no connection to the peer could be made
  kUnsupportedProtocols,  // the stream could not be opened or negotiated
  kIo,                 // the stream failed, or ended where more was due
  kMalformed,          // the message did not parse
  kResponseOmission,   // the owner dropped the response channel unanswered
};

struct RequestFailure {
  RequestFailureKind kind;
  std::string detail;  // e.g. the codec's refusal text
};

// Reads one whole message; the value, or the description of the refusal.
using MessageReader = std::function<base::expected<swarm::AnyMessage, std::string>(std::span<const std::uint8_t>)>;

struct Config {
  std::vector<std::string> protocols;
  std::chrono::milliseconds request_timeout{10000};
  std::size_t max_concurrent_streams = 100;  // exchanges at once on one connection
  std::size_t max_request_bytes = 1 << 20;
  std::size_t max_response_bytes = 10 << 20;
  MessageReader read_request;
  MessageReader read_response;
};

class ResponseSlot : public std::enable_shared_from_this<ResponseSlot> {
 public:
  explicit ResponseSlot(asio::any_io_executor strand);

  // Owner side. fulfil hands over the response's bytes; false (bytes not
  // taken) when the exchange no longer waits or was answered already.
  bool fulfil(std::string& bytes);
  void abandon();
  bool is_open();

  // Exchange side: stop waiting (no response accepted from now on), wait
  // for the outcome, take the response if one came.
  void close();
  asio::awaitable<void> wait();
  std::optional<std::string> take();
  bool abandoned();

 private:
  enum class State { kWaiting, kFulfilled, kAbandoned, kClosed };
  void signal();

  std::mutex mutex_;
  State state_ = State::kWaiting;
  std::string bytes_;
  asio::any_io_executor strand_;
  WakeSignal signal_;  // touched on the strand only
};

// The one-shot answer path of an inbound request. Move-only; dropping it
// unanswered ends the exchange without a response.
class ResponseChannel {
 public:
  ResponseChannel() = default;
  explicit ResponseChannel(std::shared_ptr<ResponseSlot> slot) : slot_(std::move(slot)) {}
  ResponseChannel(ResponseChannel&&) noexcept = default;
  ResponseChannel& operator=(ResponseChannel&& other) noexcept;
  ResponseChannel(const ResponseChannel&) = delete;
  ResponseChannel& operator=(const ResponseChannel&) = delete;
  ~ResponseChannel();

  // True while the exchange still waits for the answer.
  bool is_open() const;
  // Hands the bytes over; false when nothing waits any more (bytes kept).
  bool send(std::string& bytes);

 private:
  std::shared_ptr<ResponseSlot> slot_;
};

// --- Events of the member (typed by a codec wrapper such as FileTransfer) ---

struct InboundRequest {
  PeerId peer;
  swarm::ConnectionId connection;
  RequestId id;
  swarm::AnyMessage request;
  ResponseChannel channel;
};
struct Response {
  PeerId peer;
  swarm::ConnectionId connection;
  RequestId id;
  swarm::AnyMessage response;
};
struct OutboundFailure {
  PeerId peer;
  std::optional<swarm::ConnectionId> connection;
  RequestId id;
  RequestFailure error;
};
struct InboundFailure {
  PeerId peer;
  swarm::ConnectionId connection;
  RequestId id;
  RequestFailure error;
};
struct ResponseSent {
  PeerId peer;
  swarm::ConnectionId connection;
  RequestId id;
};

using Event =
    std::variant<InboundRequest, Response, OutboundFailure,
                 InboundFailure, ResponseSent>;

}  // namespace orvik::net::request_response

#endif  // ORVIK_NET_REQUEST_RESPONSE_TYPES_H_
