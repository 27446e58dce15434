// Test behaviour for our swarms: serves "/orvik-test/echo/1.0.0" (answers
// "echo:" + the request after the requester's half-close) and, with a
// greeting, opens an echo stream itself as soon as a connection is up (or
// several, one after the other, with a pause between) and reports each answer
// as an EchoAnswer behaviour event. Used by the swarm tests and by the
// interop peer.
#ifndef ORVIK_TESTS_SUPPORT_SWARM_ECHO_BEHAVIOUR_H_
#define ORVIK_TESTS_SUPPORT_SWARM_ECHO_BEHAVIOUR_H_

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "net/runtime/as_tuple.h"
#include "net/swarm/network_behaviour.h"
#include "support/take_front.h"

namespace orvik::net {

inline constexpr const char* kEchoProtocol = "/orvik-test/echo/1.0.0";

inline asio::awaitable<std::string> read_all(ByteStream& s) {
  std::string out;
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto r = co_await s.read_some(buf);
    if (!r) co_return "<error: " + r.error().message() + ">";
    if (*r == 0) co_return out;
    out.append(buf.begin(), buf.begin() + static_cast<long>(*r));
  }
}

inline asio::awaitable<std::error_code> write_text(ByteStream& s, const std::string& text) {
  co_return co_await s.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// What the echo handler tells its behaviour: the answer to a stream it
// opened, with when it asked for that stream and when the answer was in.
struct EchoAnswer {
  std::string text;
  std::chrono::steady_clock::time_point asked_at;
  std::chrono::steady_clock::time_point answered_at;
};

// How many echo exchanges a greeting handler makes on its connection: the
// first at once, each further one `pause` after the previous answer, with no
// stream open in between.
struct EchoRounds {
  int count = 1;
  std::chrono::milliseconds pause{0};
};

// Serves "/orvik-test/echo/1.0.0" (answers "echo:" + request) and, with a
// greeting, makes its echo exchanges as soon as the connection is up.
class EchoHandler final : public swarm::ConnectionHandler, public std::enable_shared_from_this<EchoHandler> {
 public:
  EchoHandler(std::string greeting, bool keep_alive, EchoRounds rounds = {})
      : greeting_(std::move(greeting)), keep_alive_(keep_alive), rounds_(rounds) {
    if (!greeting_.empty()) ask();
  }
  void attach(swarm::HandlerContext context) override { context_ = std::move(context); }
  std::vector<std::string> inbound_protocols() const override { return {kEchoProtocol}; }
  void on_inbound_stream(std::string, ByteStreamPtr stream) override {
    asio::co_spawn(context_.executor, [s = std::move(stream)]() -> asio::awaitable<void> {
      const std::string request = co_await read_all(*s);
      co_await write_text(*s, "echo:" + request);
      co_await s->shutdown_write();
    }, asio::detached);
  }
  void on_outbound_stream(std::string, ByteStreamPtr stream, swarm::AnyMessage) override {
    asio::co_spawn(context_.executor, exchange(shared_from_this(), std::move(stream)), asio::detached);
  }
  void on_outbound_stream_error(std::error_code error, swarm::AnyMessage) override {
    actions_.push_back(swarm::NotifyBehaviour{
        EchoAnswer{"<open failed: " + error.message() + ">", asked_at_, std::chrono::steady_clock::now()}});
  }
  void on_behaviour_message(swarm::AnyMessage) override {}
  bool keep_alive() const override { return keep_alive_; }
  std::optional<swarm::HandlerAction> poll() override { return take_front(actions_); }

 private:
  void ask() {
    asked_at_ = std::chrono::steady_clock::now();
    actions_.push_back(swarm::OpenOutboundStream{{kEchoProtocol}, swarm::AnyMessage{}});
  }

  static asio::awaitable<void> exchange(std::shared_ptr<EchoHandler> self, ByteStreamPtr s) {
    co_await write_text(*s, self->greeting_);
    co_await s->shutdown_write();
    std::string answer = co_await read_all(*s);
    s.reset();  // gone before the pause: nothing stays open between exchanges
    self->actions_.push_back(
        swarm::NotifyBehaviour{EchoAnswer{std::move(answer), self->asked_at_, std::chrono::steady_clock::now()}});
    self->context_.wake();
    if (++self->answered_ >= self->rounds_.count) co_return;
    asio::steady_timer pause(self->context_.executor, self->rounds_.pause);
    co_await pause.async_wait(orvik::net::kAsTuple);
    self->ask();
    self->context_.wake();
  }

  std::string greeting_;
  bool keep_alive_;
  EchoRounds rounds_;
  int answered_ = 0;
  std::chrono::steady_clock::time_point asked_at_;
  swarm::HandlerContext context_;
  std::deque<swarm::HandlerAction> actions_;
};

class EchoBehaviour final : public swarm::NetworkBehaviour {
 public:
  EchoBehaviour(std::string greeting, bool keep_alive, EchoRounds rounds = {})
      : greeting_(std::move(greeting)), keep_alive_(keep_alive), rounds_(rounds) {}
  swarm::HandlerOrDenied handle_established_inbound_connection(swarm::ConnectionId, const PeerId&, const Multiaddr&,
                                                               const Multiaddr&) override {
    return std::make_shared<EchoHandler>(greeting_, keep_alive_, rounds_);
  }
  swarm::HandlerOrDenied handle_established_outbound_connection(swarm::ConnectionId, const PeerId&, const Multiaddr&,
                                                                Endpoint) override {
    return std::make_shared<EchoHandler>(greeting_, keep_alive_, rounds_);
  }
  void on_swarm_event(const swarm::Event&) override {}
  void on_connection_handler_event(const PeerId& peer, swarm::ConnectionId, swarm::AnyMessage message) override {
    if (auto* answer = message.get<EchoAnswer>()) ready_.push_back(swarm::GenerateEvent{*answer});
  }
  std::optional<swarm::BehaviourAction> poll(const swarm::Waker&) override { return take_front(ready_); }

 private:
  std::string greeting_;
  bool keep_alive_;
  EchoRounds rounds_;
  std::deque<swarm::BehaviourAction> ready_;
};

}  // namespace orvik::net

#endif  // ORVIK_TESTS_SUPPORT_SWARM_ECHO_BEHAVIOUR_H_
