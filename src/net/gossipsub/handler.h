// Handler: the gossip router's part of one connection. As soon as it
// is attached it asks for its own outbound stream ("/meshsub/1.1.0", else
// "/meshsub/1.0.0") and writes on it the framed RPCs the router sends; it
// reads RPC frames from the stream the peer opens (a newer one replaces the
// older) and hands each decoded RPC to the router. A malformed or oversized
// frame drops that inbound stream.
// Threads: every entry point and both stream loops run on the connection's
// strand (HandlerContext). Lifetime: the loops hold the handler alive; after
// on_connection_closed both streams are aborted and the loops end.
#ifndef ORVIK_NET_GOSSIPSUB_HANDLER_H_
#define ORVIK_NET_GOSSIPSUB_HANDLER_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "net/swarm/connection_handler.h"
#include "net/gossipsub/router.h"
#include "net/gossipsub/rpc.h"

namespace orvik::net::gossipsub {

// Behaviour -> handler: one framed RPC for the outbound stream.
struct HandlerSend {
  Bytes frame;
};

// Handler -> behaviour.
struct StreamOpened {
  Version version;
  bool outbound;
};
struct RpcReceived {
  Rpc rpc;
};
struct OutboundFailed {};  // the peer refused every gossip protocol on our stream
using HandlerEvent = std::variant<StreamOpened, RpcReceived, OutboundFailed>;

// The version named by a negotiated protocol id, if it is one of ours.
std::optional<Version> version_of(std::string_view protocol);

class Handler final : public swarm::ConnectionHandler,
                      public std::enable_shared_from_this<Handler> {
 public:
  // RPCs waiting for the outbound stream beyond this many are dropped (a peer
  // that stops reading cannot make us buffer without bound).
  static constexpr std::size_t kMaxQueuedFrames = 256;
  // Received RPCs not yet taken by the behaviour; beyond it reading pauses.
  static constexpr std::size_t kMaxPendingEvents = 32;

  void attach(swarm::HandlerContext context) override;
  std::vector<std::string> inbound_protocols() const override;
  void on_inbound_stream(std::string protocol, ByteStreamPtr stream) override;
  void on_outbound_stream(std::string protocol, ByteStreamPtr stream, swarm::AnyMessage info) override;
  void on_outbound_stream_error(std::error_code error, swarm::AnyMessage info) override;
  void on_behaviour_message(swarm::AnyMessage message) override;
  bool keep_alive() const override { return false; }
  std::optional<swarm::HandlerAction> poll() override;
  void on_connection_closed() override;

 private:
  enum class Outbound { kIdle, kRequested, kOpen, kFailed };

  asio::awaitable<void> write_loop(std::shared_ptr<ByteStream> stream);
  asio::awaitable<void> read_loop(std::shared_ptr<ByteStream> stream);
  void notify(HandlerEvent event);
  std::size_t pending_events() const;

  swarm::HandlerContext context_;
  std::deque<swarm::HandlerAction> actions_;
  Outbound outbound_ = Outbound::kIdle;
  std::shared_ptr<ByteStream> outbound_stream_;
  std::shared_ptr<ByteStream> inbound_stream_;
  std::deque<Bytes> send_queue_;
  std::unique_ptr<asio::steady_timer> writer_wake_;  // cancelled to wake the writer
  std::unique_ptr<asio::steady_timer> reader_wake_;  // cancelled when events were taken
  bool closed_ = false;
};

}  // namespace orvik::net::gossipsub

#endif  // ORVIK_NET_GOSSIPSUB_HANDLER_H_
