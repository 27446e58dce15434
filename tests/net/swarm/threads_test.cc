// Many of our swarms at once on one run time driven by four threads, over
// the real stack (TCP, Noise, Yamux) on loopback: one listener and a crowd of
// dialers that connect together, push streams both ways (some beyond a Yamux
// window), close and connect again; and the same crowd exchanging
// request-response messages answered from another thread. Meant for
// ThreadSanitizer as much as for the plain build: time limits are generous,
// and every byte and every count is checked.
#include <gtest/gtest.h>

// Standard headers before Asio's: Asio chooses how it allocates coroutine
// frames from what the standard library has declared by then.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "net/request_response/behaviour.h"
#include "net/swarm/swarm.h"
#include "support/swarm_fixture.h"
#include "support/take_front.h"
#include "support/swarm_echo_behaviour.h"

namespace orvik::net::swarm {
namespace {

using namespace std::chrono_literals;

// Far beyond what the plain build needs: ThreadSanitizer runs 5-15 times slower.
constexpr auto kPatience = 120s;

// ---------------------------------------------------------------------------
// Echo traffic: every connection carries a fixed set of streams each way.

constexpr const char* kTrafficProtocol = "/orvik-test/traffic/1.0.0";
// Sent by the listener once it has checked all its streams on a connection:
// from then on nothing of its own is in flight there.
constexpr const char* kFarewell = "farewell";

// Stream sizes, per connection. A dialer's first connection carries one
// stream of 300,000 bytes, beyond a Yamux receive window (256 KiB), which
// waits for window updates on the way out and back; later ones stay small
// (ThreadSanitizer makes every byte slow).
const std::vector<std::vector<std::size_t>> kDialerStreams = {{1, 1500, 30'000, 300'000}, {1, 1500, 20'000}};
const std::vector<std::vector<std::size_t>> kListenerStreams = {{777, 5000}};

// Bytes that depend on the connection and the stream, so that a stream
// answered with another stream's data is caught.
std::string pattern(ConnectionId connection, std::size_t index, std::size_t size) {
  std::string out(size, '\0');
  const auto seed = static_cast<std::uint32_t>(connection.value * 131 + index * 7919);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((seed + i * 31 + (i >> 8)) & 0xff);
  return out;
}

// Handler -> behaviour -> owner.
struct StreamChecked {
  ConnectionId connection;
  std::size_t index = 0;
  bool matched = false;
  std::size_t bytes = 0;
};
// Every stream of the connection checked, and the remote's farewell heard.
struct ConnectionDone {
  ConnectionId connection;
};

// Serves every inbound stream as an echo ("echo:" + request, after the
// remote's half-close) and opens one stream per entry of `sizes`, checking
// each answer; with `farewell`, opens one more stream saying so once every
// answer is checked. Tells its behaviour of every checked stream, and that
// the connection is done once its own streams are checked and the remote's
// farewell has come.
class TrafficHandler final : public ConnectionHandler, public std::enable_shared_from_this<TrafficHandler> {
 public:
  TrafficHandler(ConnectionId connection, std::vector<std::size_t> sizes, bool farewell)
      : connection_(connection), sizes_(std::move(sizes)), farewell_(farewell) {
    for (std::size_t i = 0; i < sizes_.size(); ++i)
      actions_.push_back(OpenOutboundStream{{kTrafficProtocol}, i});
  }
  void attach(HandlerContext context) override { context_ = std::move(context); }
  std::vector<std::string> inbound_protocols() const override { return {kTrafficProtocol}; }

  void on_inbound_stream(std::string, ByteStreamPtr stream) override {
    asio::co_spawn(context_.executor, [self = shared_from_this(), s = std::move(stream)]() -> asio::awaitable<void> {
      const std::string request = co_await read_all(*s);
      if (co_await write_text(*s, "echo:" + request)) co_return;
      if (co_await s->shutdown_write()) co_return;
      if (request == kFarewell) {
        self->farewell_heard_ = true;
        self->tell_if_done();
      }
    }, asio::detached);
  }

  void on_outbound_stream(std::string, ByteStreamPtr stream, AnyMessage info) override {
    const std::size_t index = *info.get<std::size_t>();
    asio::co_spawn(context_.executor, [self = shared_from_this(), s = std::move(stream),
                                       index]() -> asio::awaitable<void> {
      if (index == self->sizes_.size()) {  // the farewell: its answer does not matter
        if (!co_await write_text(*s, kFarewell)) co_await s->shutdown_write();
        co_await read_all(*s);
        co_return;
      }
      const std::string sent = pattern(self->connection_, index, self->sizes_[index]);
      std::string answer = "<write failed>";
      if (!co_await write_text(*s, sent) && !co_await s->shutdown_write()) answer = co_await read_all(*s);
      self->tell(StreamChecked{self->connection_, index, answer == "echo:" + sent, answer.size()});
      if (++self->checked_ == self->sizes_.size() && self->farewell_) {
        self->actions_.push_back(OpenOutboundStream{{kTrafficProtocol}, self->sizes_.size()});
        self->context_.wake();
      }
      self->tell_if_done();
    }, asio::detached);
  }

  void on_outbound_stream_error(std::error_code, AnyMessage info) override {
    const std::size_t index = *info.get<std::size_t>();
    if (index < sizes_.size()) tell(StreamChecked{connection_, index, false, 0});
  }
  void on_behaviour_message(AnyMessage) override {}
  bool keep_alive() const override { return true; }
  std::optional<HandlerAction> poll() override { return take_front(actions_); }

 private:
  template <typename T>
  void tell(T message) {
    actions_.push_back(NotifyBehaviour{std::move(message)});
    context_.wake();
  }
  void tell_if_done() {
    if (checked_ == sizes_.size() && farewell_heard_) tell(ConnectionDone{connection_});
  }

  ConnectionId connection_;
  std::vector<std::size_t> sizes_;
  bool farewell_;
  std::size_t checked_ = 0;
  bool farewell_heard_ = false;
  HandlerContext context_;
  std::deque<HandlerAction> actions_;  // touched on the connection's strand only
};

// The k-th connection gets the stream sizes of plans[k], the last plan once
// they run out.
class TrafficBehaviour final : public NetworkBehaviour {
 public:
  TrafficBehaviour(std::vector<std::vector<std::size_t>> plans, bool farewell)
      : plans_(std::move(plans)), farewell_(farewell) {}
  HandlerOrDenied handle_established_inbound_connection(ConnectionId id, const PeerId&, const Multiaddr&,
                                                        const Multiaddr&) override {
    return handler(id);
  }
  HandlerOrDenied handle_established_outbound_connection(ConnectionId id, const PeerId&, const Multiaddr&,
                                                         Endpoint) override {
    return handler(id);
  }
  void on_swarm_event(const Event&) override {}
  void on_connection_handler_event(const PeerId&, ConnectionId, AnyMessage message) override {
    ready_.push_back(GenerateEvent{std::move(message)});
  }
  std::optional<BehaviourAction> poll(const Waker&) override { return take_front(ready_); }

 private:
  ConnectionHandlerPtr handler(ConnectionId id) {
    const auto& sizes = plans_[std::min(connections_++, plans_.size() - 1)];
    return std::make_shared<TrafficHandler>(id, sizes, farewell_);
  }

  std::vector<std::vector<std::size_t>> plans_;
  bool farewell_;
  std::size_t connections_ = 0;
  std::deque<BehaviourAction> ready_;
};

// ---------------------------------------------------------------------------
// A swarm with an owner task on a strand of its own; `on_event` runs there.

struct Node {
  Node(asio::io_context& io, std::unique_ptr<NetworkBehaviour> behaviour)
      : strand(asio::make_strand(io)),
        // The tests close their connections themselves.
        swarm(orvik::testing::make_swarm(
            io, std::move(behaviour), Config{.idle_connection_timeout = 60s, .connection_setup_timeout = 60s})),
        peer(swarm->local_peer_id()) {}

  Multiaddr listen_on_loopback() {
    EXPECT_TRUE(swarm->listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")).has_value());
    return swarm->listen_addresses().at(0);
  }

  // `first` runs on the owner's strand before the first event is taken.
  void start(std::function<void(Swarm&)> first = {}) {
    asio::co_spawn(strand, [this, first = std::move(first)]() -> asio::awaitable<void> {
      if (first) first(*swarm);
      for (;;) {
        Event e = co_await swarm->next_event();
        on_event(*swarm, e);
      }
    }, asio::detached);
  }

  asio::strand<asio::io_context::executor_type> strand;
  std::unique_ptr<Swarm> swarm;
  PeerId peer;
  std::function<void(Swarm&, Event&)> on_event = [](Swarm&, Event&) {};
};

// What the owners saw, shared with the test thread.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;

  template <typename F>
  void update(F f) {
    std::lock_guard lock(mutex);
    f();
    changed.notify_all();
  }
  template <typename P>
  bool wait(P done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, done);
  }
};

class SwarmThreads : public ::testing::Test {
 protected:
  void SetUp() override { threads_.start(); }
  // The swarms go once no thread runs their tasks any more.
  void TearDown() override {
    threads_.stop();
    nodes_.clear();
  }
  Node& add(std::unique_ptr<NetworkBehaviour> behaviour) {
    nodes_.push_back(std::make_unique<Node>(io, std::move(behaviour)));
    return *nodes_.back();
  }

  asio::io_context io;

 private:
  orvik::testing::IoThreads threads_{io};
  std::vector<std::unique_ptr<Node>> nodes_;
};

// What a plan's streams come back as: "echo:" + the stream, each.
std::size_t echoed_bytes(const std::vector<std::size_t>& sizes) {
  std::size_t total = 0;
  for (auto s : sizes) total += 5 + s;
  return total;
}

// 24 dialers, 3 connections each, one after the other: on each, streams from
// the dialer and from the listener, echoed and checked byte for byte; then
// the dialer closes the connection and dials again.
TEST_F(SwarmThreads, ManyDialersPushStreamsBothWaysThroughConnectionsTheyCloseAndReopen) {
  constexpr std::size_t kDialers = 24;
  constexpr std::size_t kRounds = 3;
  constexpr std::size_t kConnections = kDialers * kRounds;

  struct DialerTally {
    std::size_t established = 0, closed = 0, matched = 0, mismatched = 0, dial_errors = 0;
    std::size_t bytes = 0;
    bool finished = false;
  };
  struct ListenerTally {
    std::size_t established = 0, closed = 0, matched = 0, mismatched = 0, bytes = 0;
  };
  Tally tally;
  std::vector<DialerTally> dialers(kDialers);
  ListenerTally listener_seen;

  Node& listener = add(std::make_unique<TrafficBehaviour>(kListenerStreams, /*farewell=*/true));
  const Multiaddr address = listener.listen_on_loopback();
  listener.on_event = [&](Swarm&, Event& e) {
    tally.update([&] {
      if (std::holds_alternative<ConnectionEstablished>(e)) ++listener_seen.established;
      if (std::holds_alternative<ConnectionClosed>(e)) ++listener_seen.closed;
      if (auto* b = std::get_if<BehaviourEvent>(&e)) {
        if (auto* c = b->event.get<StreamChecked>()) {
          ++(c->matched ? listener_seen.matched : listener_seen.mismatched);
          listener_seen.bytes += c->bytes;
        }
      }
    });
  };
  listener.start();

  for (std::size_t n = 0; n < kDialers; ++n) {
    Node& dialer = add(std::make_unique<TrafficBehaviour>(kDialerStreams, /*farewell=*/false));
    dialer.on_event = [&, n](Swarm& swarm, Event& e) {
      DialerTally& mine = dialers[n];
      if (std::holds_alternative<ConnectionEstablished>(e)) {
        tally.update([&] { ++mine.established; });
      } else if (std::holds_alternative<OutgoingConnectionError>(e)) {
        tally.update([&] { ++mine.dial_errors; });
      } else if (std::holds_alternative<ConnectionClosed>(e)) {
        bool again = false;
        tally.update([&] {
          again = ++mine.closed < kRounds;
          mine.finished = !again;
        });
        if (again) {
          EXPECT_FALSE(swarm.dial(address));
        }
      } else if (auto* b = std::get_if<BehaviourEvent>(&e)) {
        if (auto* c = b->event.get<StreamChecked>()) {
          tally.update([&] {
            ++(c->matched ? mine.matched : mine.mismatched);
            mine.bytes += c->bytes;
          });
        } else if (auto* done = b->event.get<ConnectionDone>()) {
          swarm.close_connection(done->connection);
        }
      }
    };
    dialer.start([address](Swarm& swarm) { EXPECT_FALSE(swarm.dial(address)); });
  }

  const bool all_finished = tally.wait([&] {
    for (const auto& d : dialers) {
      if (!d.finished && d.dial_errors == 0) return false;
    }
    return listener_seen.closed == kConnections;
  });

  std::lock_guard lock(tally.mutex);
  EXPECT_TRUE(all_finished) << "listener saw " << listener_seen.established << " connections, "
                            << listener_seen.closed << " closed";
  const auto& first = kDialerStreams.front();
  const auto& later = kDialerStreams.back();
  for (std::size_t n = 0; n < kDialers; ++n) {
    SCOPED_TRACE("dialer " + std::to_string(n));
    const DialerTally& d = dialers[n];
    EXPECT_EQ(d.dial_errors, 0u);
    EXPECT_EQ(d.established, kRounds);
    EXPECT_EQ(d.closed, kRounds);
    EXPECT_EQ(d.matched, first.size() + (kRounds - 1) * later.size());
    EXPECT_EQ(d.mismatched, 0u);
    EXPECT_EQ(d.bytes, echoed_bytes(first) + (kRounds - 1) * echoed_bytes(later));
  }
  EXPECT_EQ(listener_seen.established, kConnections);
  EXPECT_EQ(listener_seen.closed, kConnections);
  EXPECT_EQ(listener_seen.matched, kConnections * kListenerStreams.front().size());
  EXPECT_EQ(listener_seen.mismatched, 0u);
  EXPECT_EQ(listener_seen.bytes, kConnections * echoed_bytes(kListenerStreams.front()));
}

// ---------------------------------------------------------------------------
// Request-response: the member's own dialling, its bookkeeping across closed
// connections, and response channels answered from threads outside the run
// time.

constexpr const char* kRequestProtocol = "/orvik-test/threads-request/1.0.0";

request_response::Config text_protocol() {
  request_response::Config config;
  config.protocols = {kRequestProtocol};
  config.request_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);
  config.max_request_bytes = 1 << 16;
  config.max_response_bytes = 1 << 16;
  auto read = [](std::span<const std::uint8_t> bytes) -> base::expected<AnyMessage, std::string> {
    return AnyMessage(std::string(bytes.begin(), bytes.end()));
  };
  config.read_request = read;
  config.read_response = read;
  return config;
}

// Requests of different lengths, naming their sender, round and place.
std::string request_text(std::size_t dialer, std::size_t round, std::size_t i) {
  std::string text = "d" + std::to_string(dialer) + "-r" + std::to_string(round) + "-" + std::to_string(i) + ":";
  return text + std::string((dialer * 977 + i * 613) % 5000, static_cast<char>('a' + i % 26));
}

request_response::Behaviour& member(Swarm& swarm) {
  return static_cast<request_response::Behaviour&>(swarm.behaviour());
}

// 24 dialers send 20 requests each in two rounds, closing their connection in
// between (the member dials again by itself); the listener's owner hands
// every response channel to a pool of two other threads, which answer.
TEST_F(SwarmThreads, ManyRequestersGetEveryAnswerFromResponsesSentOnOtherThreads) {
  constexpr std::size_t kDialers = 24;
  constexpr std::size_t kRounds = 2;
  constexpr std::size_t kRequests = 20;
  constexpr std::size_t kTotal = kDialers * kRounds * kRequests;

  struct DialerTally {
    std::size_t right = 0, wrong = 0, failures = 0;
    bool finished = false;
  };
  struct ListenerTally {
    std::size_t inbound = 0, sent = 0, inbound_failures = 0, refused_channels = 0;
  };
  Tally tally;
  std::vector<DialerTally> dialers(kDialers);
  ListenerTally listener_seen;
  asio::thread_pool answerers(2);

  Node& listener = add(std::make_unique<request_response::Behaviour>(text_protocol()));
  const Multiaddr address = listener.listen_on_loopback();
  listener.on_event = [&](Swarm&, Event& e) {
    auto* b = std::get_if<BehaviourEvent>(&e);
    auto* event = b ? b->event.get<request_response::Event>() : nullptr;
    if (!event) return;
    if (auto* in = std::get_if<request_response::InboundRequest>(event)) {
      tally.update([&] { ++listener_seen.inbound; });
      std::string answer = "re:" + *in->request.get<std::string>();
      asio::post(answerers, [&tally, &listener_seen, channel = std::move(in->channel),
                             answer = std::move(answer)]() mutable {
        if (!channel.send(answer)) tally.update([&] { ++listener_seen.refused_channels; });
      });
    } else if (std::holds_alternative<request_response::ResponseSent>(*event)) {
      tally.update([&] { ++listener_seen.sent; });
    } else if (std::holds_alternative<request_response::InboundFailure>(*event)) {
      tally.update([&] { ++listener_seen.inbound_failures; });
    }
  };
  listener.start();

  for (std::size_t n = 0; n < kDialers; ++n) {
    Node& dialer = add(std::make_unique<request_response::Behaviour>(text_protocol()));
    const PeerId target = listener.peer;
    struct Round {
      std::size_t number = 0;
      std::map<request_response::RequestId, std::string> expected;
    };
    auto send_round = [n, target](Swarm& swarm, Round& round) {
      for (std::size_t i = 0; i < kRequests; ++i) {
        std::string text = request_text(n, round.number, i);
        round.expected[member(swarm).send_request(target, text)] = "re:" + text;
      }
    };
    auto round = std::make_shared<Round>();
    dialer.on_event = [&, n, target, round, send_round](Swarm& swarm, Event& e) {
      DialerTally& mine = dialers[n];
      if (std::holds_alternative<ConnectionClosed>(e)) {
        if (round->expected.empty() && ++round->number < kRounds) {
          send_round(swarm, *round);
        } else {
          tally.update([&] { mine.finished = true; });
        }
        return;
      }
      auto* b = std::get_if<BehaviourEvent>(&e);
      auto* event = b ? b->event.get<request_response::Event>() : nullptr;
      if (!event) return;
      if (auto* response = std::get_if<request_response::Response>(event)) {
        auto it = round->expected.find(response->id);
        const bool right = it != round->expected.end() && *response->response.get<std::string>() == it->second;
        if (it != round->expected.end()) round->expected.erase(it);
        tally.update([&] { ++(right ? mine.right : mine.wrong); });
        if (round->expected.empty()) {
          for (auto id : swarm.connections_to(target)) swarm.close_connection(id);
        }
      } else if (auto* failure = std::get_if<request_response::OutboundFailure>(event)) {
        ADD_FAILURE() << "dialer " << n << ": request failed: " << failure->error.detail;
        round->expected.erase(failure->id);
        tally.update([&] { ++mine.failures; });
      }
    };
    dialer.start([address, target, round, send_round](Swarm& swarm) {
      member(swarm).add_address(target, address);
      send_round(swarm, *round);
    });
  }

  const bool all_finished = tally.wait([&] {
    for (const auto& d : dialers) {
      if (!d.finished) return false;
    }
    return listener_seen.sent + listener_seen.inbound_failures == listener_seen.inbound;
  });
  answerers.join();

  std::lock_guard lock(tally.mutex);
  EXPECT_TRUE(all_finished);
  for (std::size_t n = 0; n < kDialers; ++n) {
    SCOPED_TRACE("dialer " + std::to_string(n));
    EXPECT_EQ(dialers[n].right, kRounds * kRequests);
    EXPECT_EQ(dialers[n].wrong, 0u);
    EXPECT_EQ(dialers[n].failures, 0u);
  }
  EXPECT_EQ(listener_seen.inbound, kTotal);
  EXPECT_EQ(listener_seen.sent, kTotal);
  EXPECT_EQ(listener_seen.inbound_failures, 0u);
  EXPECT_EQ(listener_seen.refused_channels, 0u);
}

}  // namespace
}  // namespace orvik::net::swarm
