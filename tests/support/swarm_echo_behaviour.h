// Test behaviour for our swarms: serves "/orvik-test/echo/1.0.0" (answers
// "echo:" + the request after the requester's half-close) and, with a
// greeting, opens one echo stream itself as soon as a connection is up and
// reports the answer as an EchoAnswer behaviour event. Used by the swarm
// tests and by the interop peer.
#ifndef ORVIK_TESTS_SUPPORT_SWARM_ECHO_BEHAVIOUR_H_
#define ORVIK_TESTS_SUPPORT_SWARM_ECHO_BEHAVIOUR_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "net/swarm/network_behaviour.h"
#include "support/take_front.h"

namespace orvik::net {

inline constexpr const char* kEchoProtocol = "/orvik-test/echo/1.0.0";

inline asio::awaitable<std::string> read_all(ByteStream& s) {
  std::string out;
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto r = co_await s.read_some(buf);
    if (r.error) co_return "<error: " + r.error.message() + ">";
    if (r.bytes == 0) co_return out;
    out.append(buf.begin(), buf.begin() + static_cast<long>(r.bytes));
  }
}

inline asio::awaitable<std::error_code> write_text(ByteStream& s, const std::string& text) {
  co_return co_await s.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// What the echo handler tells its behaviour: the answer to the stream it
// opened.
struct EchoAnswer {
  std::string text;
};

// Serves "/orvik-test/echo/1.0.0" (answers "echo:" + request) and, when
// asked to, opens one echo stream itself as soon as the connection is up.
class EchoHandler final : public ConnectionHandler, public std::enable_shared_from_this<EchoHandler> {
 public:
  EchoHandler(std::string greeting, bool keep_alive) : greeting_(std::move(greeting)), keep_alive_(keep_alive) {
    if (!greeting_.empty()) actions_.push_back(OpenOutboundStream{{kEchoProtocol}, AnyMessage{}});
  }
  void attach(HandlerContext context) override { context_ = std::move(context); }
  std::vector<std::string> inbound_protocols() const override { return {kEchoProtocol}; }
  void on_inbound_stream(std::string, ByteStreamPtr stream) override {
    asio::co_spawn(context_.executor, [s = std::move(stream)]() -> asio::awaitable<void> {
      const std::string request = co_await read_all(*s);
      co_await write_text(*s, "echo:" + request);
      co_await s->shutdown_write();
    }, asio::detached);
  }
  void on_outbound_stream(std::string, ByteStreamPtr stream, AnyMessage) override {
    asio::co_spawn(context_.executor, [self = shared_from_this(), s = std::move(stream)]() -> asio::awaitable<void> {
      co_await write_text(*s, self->greeting_);
      co_await s->shutdown_write();
      std::string answer = co_await read_all(*s);
      self->actions_.push_back(NotifyBehaviour{EchoAnswer{std::move(answer)}});
      self->context_.wake();
    }, asio::detached);
  }
  void on_outbound_stream_error(std::error_code error, AnyMessage) override {
    actions_.push_back(NotifyBehaviour{EchoAnswer{"<open failed: " + error.message() + ">"}});
  }
  void on_behaviour_message(AnyMessage) override {}
  bool keep_alive() const override { return keep_alive_; }
  std::optional<HandlerAction> poll() override { return take_front(actions_); }

 private:
  std::string greeting_;
  bool keep_alive_;
  HandlerContext context_;
  std::deque<HandlerAction> actions_;
};

class EchoBehaviour final : public NetworkBehaviour {
 public:
  EchoBehaviour(std::string greeting, bool keep_alive) : greeting_(std::move(greeting)), keep_alive_(keep_alive) {}
  std::optional<ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                    const Multiaddr&) override {
    return std::nullopt;
  }
  HandlerOrDenied handle_established_inbound_connection(ConnectionId, const PeerId&, const Multiaddr&,
                                                        const Multiaddr&) override {
    return std::make_shared<EchoHandler>(greeting_, keep_alive_);
  }
  AddressesOrDenied handle_pending_outbound_connection(ConnectionId, const std::optional<PeerId>&,
                                                       std::span<const Multiaddr>, Endpoint) override {
    return std::vector<Multiaddr>{};
  }
  HandlerOrDenied handle_established_outbound_connection(ConnectionId, const PeerId&, const Multiaddr&,
                                                         Endpoint) override {
    return std::make_shared<EchoHandler>(greeting_, keep_alive_);
  }
  void on_swarm_event(const SwarmEvent&) override {}
  void on_connection_handler_event(const PeerId& peer, ConnectionId, AnyMessage message) override {
    if (auto* answer = message.get<EchoAnswer>()) ready_.push_back(GenerateEvent{EchoAnswer{answer->text}});
  }
  std::optional<BehaviourAction> poll(const Waker&) override { return take_front(ready_); }

 private:
  std::string greeting_;
  bool keep_alive_;
  std::deque<BehaviourAction> ready_;
};

}  // namespace orvik::net

#endif  // ORVIK_TESTS_SUPPORT_SWARM_ECHO_BEHAVIOUR_H_
