// Two of our swarms in one process, over loopback, with the real upgrade
// (multistream, Noise, Yamux) on a multi-threaded run time.
#include "net/swarm/swarm.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "net/core/identity.h"
#include "net/tcp/multiaddr_endpoint.h"
#include "net/multistream/negotiation.h"
#include "net/runtime/deadline.h"
#include "net/tcp/transport.h"
#include "net/upgrade/noise_yamux.h"
#include "support/error_of.h"
#include "support/swarm_fixture.h"
#include "support/take_front.h"
#include "support/swarm_echo_behaviour.h"

namespace orvik::net::swarm {
namespace {

using namespace std::chrono_literals;

// One node: identity, swarm and an owner task that records every event.
struct Node {
  Node(asio::io_context& io, std::unique_ptr<NetworkBehaviour> behaviour, Config config)
      : swarm(orvik::testing::make_swarm(io, std::move(behaviour), config)), peer(swarm->local_peer_id()) {}

  void start(asio::io_context& io) {
    asio::co_spawn(asio::make_strand(io), [this]() -> asio::awaitable<void> {
      for (;;) {
        Event e = co_await swarm->next_event();
        if (on_event) on_event(*swarm, e);
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        seen_at.push_back(std::chrono::steady_clock::now());
        changed.notify_all();
      }
    }, asio::detached);
  }

  // Waits until `pred` holds for some recorded event; returns a copy of what
  // the predicate extracted.
  template <typename T>
  std::optional<T> wait_for(std::function<std::optional<T>(const Event&)> pred,
                            std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    std::optional<T> found;
    changed.wait_for(lock, limit, [&] {
      for (const auto& e : events) {
        if ((found = pred(e))) return true;
      }
      return false;
    });
    return found;
  }

  std::unique_ptr<Swarm> swarm;
  PeerId peer;
  // Run by the owner task after each event (set before start()).
  std::function<void(Swarm&, const Event&)> on_event;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<std::chrono::steady_clock::time_point> seen_at;  // when the owner took each event
};

template <typename E>
std::function<std::optional<E>(const Event&)> first_of() {
  return [](const Event& e) -> std::optional<E> {
    if (auto* x = std::get_if<E>(&e)) return *x;
    return std::nullopt;
  };
}

std::optional<std::string> echo_answer(const Event& e) {
  if (auto* b = std::get_if<BehaviourEvent>(&e)) {
    if (auto* answer = b->event.get<EchoAnswer>()) return answer->text;
  }
  return std::nullopt;
}

class SwarmTest : public ::testing::Test {
 protected:
  void run_threads() { threads_.start(); }
  // Starts every node's owner task, then the run time.
  void run_all() {
    for (auto& node : nodes) node->start(io);
    run_threads();
  }
  void TearDown() override {
    threads_.stop();
    nodes.clear();
  }
  Node& add_node(std::string greeting, Config config = {}, bool keep_alive = false) {
    return add_node(std::make_unique<EchoBehaviour>(std::move(greeting), keep_alive), config);
  }
  Node& add_node(std::unique_ptr<NetworkBehaviour> behaviour, Config config = {}) {
    nodes.push_back(std::make_unique<Node>(io, std::move(behaviour), config));
    return *nodes.back();
  }
  Multiaddr listen_on_loopback(Node& node) {
    auto r = node.swarm->listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    EXPECT_TRUE(r.has_value()) << r.error().message();
    auto addresses = node.swarm->listen_addresses();
    EXPECT_EQ(addresses.size(), 1u);
    return addresses.at(0);
  }

  asio::io_context io;
  std::vector<std::unique_ptr<Node>> nodes;

 private:
  orvik::testing::IoThreads threads_{io};
};

// Each side opens an echo stream to the other as soon as it is connected.
TEST_F(SwarmTest, DialEstablishesOnBothSidesWithAgreeingPeerIdsAndStreamsEachWay) {
  Config config;
  config.idle_connection_timeout = 10s;
  Node& a = add_node("from a", config);
  Node& b = add_node("from b", config);
  const Multiaddr address = listen_on_loopback(b);
  ASSERT_FALSE(a.swarm->dial(address.with_peer_id(b.peer)));
  run_all();

  auto at_a = a.wait_for(first_of<ConnectionEstablished>());
  auto at_b = b.wait_for(first_of<ConnectionEstablished>());
  ASSERT_TRUE(at_a && at_b);
  EXPECT_EQ(at_a->peer, b.peer);
  EXPECT_EQ(at_b->peer, a.peer);
  EXPECT_EQ(at_a->endpoint, Endpoint::kDialer);
  EXPECT_EQ(at_b->endpoint, Endpoint::kListener);
  EXPECT_EQ(at_a->remote_address, address);
  EXPECT_EQ(at_b->local_address, address);
  EXPECT_EQ(at_a->established_count, 1u);

  EXPECT_EQ(a.wait_for<std::string>(echo_answer), "echo:from a");
  EXPECT_EQ(b.wait_for<std::string>(echo_answer), "echo:from b");
  EXPECT_TRUE(b.wait_for(first_of<IncomingConnection>()).has_value());
  EXPECT_TRUE(a.wait_for(first_of<Dialing>()).has_value());
}

TEST_F(SwarmTest, IdleConnectionClosesAfterTheTimeoutUnlessHandlersKeepItAlive) {
  Config quick;
  quick.idle_connection_timeout = 300ms;
  // b waits far longer, so the close is a's own: had b's time-out run out
  // first, a would see the remote's close instead.
  Config patient;
  patient.idle_connection_timeout = 10s;
  Node& a = add_node("", quick);
  Node& b = add_node("", patient);
  Node& c = add_node("", quick, /*keep_alive=*/true);
  Node& d = add_node("", quick, /*keep_alive=*/true);
  ASSERT_FALSE(a.swarm->dial(listen_on_loopback(b)));
  ASSERT_FALSE(c.swarm->dial(listen_on_loopback(d)));
  const auto started = std::chrono::steady_clock::now();
  run_all();

  auto closed = a.wait_for(first_of<ConnectionClosed>());
  ASSERT_TRUE(closed.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_FALSE(closed->cause) << "closed by the idle time-out, not an error: " << closed->cause.message();
  EXPECT_EQ(closed->remaining_established, 0u);
  EXPECT_TRUE(b.wait_for(first_of<ConnectionClosed>()).has_value());

  // Twice the time-out later, the kept connection is still there.
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(c.wait_for(first_of<ConnectionEstablished>()).has_value());
  EXPECT_FALSE(c.wait_for(first_of<ConnectionClosed>(), 0ms).has_value());
}

// Exchanges spaced well within the idle time-out keep the connection open for
// several time-outs, on the side that asks and on the side that answers;
// after the last one it closes one time-out later. The pauses are longer
// than any interval at which the connection's state might be sampled (a
// quarter of the time-out), so only counting from each stream's end keeps it.
TEST_F(SwarmTest, ExchangesWithinTheIdleTimeoutKeepTheConnectionUntilOneTimeoutAfterTheLast) {
  constexpr auto kIdle = 400ms;
  const EchoRounds rounds{9, 200ms};  // over 1.6 s: four time-outs
  const Config quick{.idle_connection_timeout = kIdle};
  const Config patient{.idle_connection_timeout = 10s};  // never the one to close
  struct Case {
    const char* name;
    bool closer_asks;
    Node* asker = nullptr;
    Node* closer = nullptr;
  };
  std::vector<Case> cases = {{"the closing side answers", false}, {"the closing side asks", true}};
  for (auto& c : cases) {
    Node& asker = add_node(std::make_unique<EchoBehaviour>("ping", false, rounds), c.closer_asks ? quick : patient);
    Node& answerer = add_node(std::make_unique<EchoBehaviour>("", false), c.closer_asks ? patient : quick);
    ASSERT_FALSE(asker.swarm->dial(listen_on_loopback(answerer)));
    c.asker = &asker;
    c.closer = c.closer_asks ? &asker : &answerer;
  }
  run_all();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node& asker = *c.asker;
    // The answers the asker got, once it has all or its connection is gone.
    auto answers = asker.wait_for<std::vector<EchoAnswer>>([&](const Event&) {
      std::vector<EchoAnswer> got;
      for (const auto& e : asker.events) {
        if (std::holds_alternative<ConnectionClosed>(e)) return std::optional(got);
        if (auto* b = std::get_if<BehaviourEvent>(&e)) got.push_back(*b->event.get<EchoAnswer>());
      }
      return got.size() == static_cast<std::size_t>(rounds.count) ? std::optional(got) : std::nullopt;
    }, 15s);
    if (!answers || answers->size() != static_cast<std::size_t>(rounds.count)) {
      ADD_FAILURE() << (answers ? answers->size() : 0) << " answers of " << rounds.count
                    << ": the connection closed in between";
      continue;
    }
    for (const auto& answer : *answers) EXPECT_EQ(answer.text, "echo:ping");

    // The closer's close and when its owner took it.
    Node& closer = *c.closer;
    using Seen = std::pair<ConnectionClosed, std::chrono::steady_clock::time_point>;
    auto closed = closer.wait_for<Seen>([&](const Event&) -> std::optional<Seen> {
      for (std::size_t i = 0; i < closer.events.size(); ++i) {
        if (auto* x = std::get_if<ConnectionClosed>(&closer.events[i])) return Seen{*x, closer.seen_at[i]};
      }
      return std::nullopt;
    }, 5s);
    if (!closed) {
      ADD_FAILURE() << "not closed after the last exchange";
      continue;
    }
    EXPECT_FALSE(closed->first.cause) << "the closer's own idle close, not an error";
    EXPECT_GE(closed->second - answers->back().asked_at, kIdle) << "closed within a time-out of the last exchange";
    EXPECT_LE(closed->second - answers->back().answered_at, kIdle + 1500ms);
  }
}

// After an idle close, a new dial to the same peer opens a new connection.
TEST_F(SwarmTest, RedialAfterIdleCloseOpensANewConnection) {
  Config quick;
  quick.idle_connection_timeout = 100ms;
  Node& a = add_node("", quick);
  Node& b = add_node("", quick);
  const Multiaddr address = listen_on_loopback(b);
  ASSERT_FALSE(a.swarm->dial(address));
  // The owner dials again when it sees the first connection closed.
  a.on_event = [&, redialled = false](Swarm& swarm, const Event& e) mutable {
    if (std::holds_alternative<ConnectionClosed>(e) && !redialled) {
      redialled = true;
      EXPECT_FALSE(swarm.dial(address));
    }
  };
  run_all();
  auto first = a.wait_for(first_of<ConnectionClosed>());
  ASSERT_TRUE(first.has_value());
  auto second = a.wait_for<ConnectionId>([&](const Event& e) -> std::optional<ConnectionId> {
    if (auto* x = std::get_if<ConnectionEstablished>(&e); x && x->connection != first->connection) {
      return x->connection;
    }
    return std::nullopt;
  });
  EXPECT_TRUE(second.has_value());
}

TEST_F(SwarmTest, DialToAClosedPortFailsAtOnce) {
  Node& a = add_node("");
  // A port that was just free: bind, note, close.
  asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = probe.local_endpoint().port();
  probe.close();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(a.swarm->dial(*Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(port))));
  run_all();
  auto failed = a.wait_for(first_of<OutgoingConnectionError>());
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->error, asio::error::connection_refused) << failed->error.message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(SwarmTest, ImmediateErrorsFromListenAndDial) {
  Node& a = add_node("");
  struct Case {
    std::string address;
    bool listen;
    std::error_code expected;
  };
  const std::vector<Case> cases = {
      {"/ip4/127.0.0.1/udp/4001", true, Error::kUnsupportedAddress},
      {"/ip4/127.0.0.1/udp/4001", false, Error::kUnsupportedAddress},
      {"/ip4/127.0.0.1/tcp/1/p2p/" + a.peer.to_base58(), false, Error::kDialSelf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto addr = Multiaddr::parse(c.address);
    ASSERT_TRUE(addr.has_value());
    const std::error_code got = c.listen ? error_of(a.swarm->listen(*addr)) : a.swarm->dial(*addr);
    EXPECT_EQ(got, c.expected) << got.message();
  }
  // A port in use cannot be listened on twice.
  const Multiaddr taken = listen_on_loopback(a);
  EXPECT_FALSE(a.swarm->listen(taken).has_value());
}

TEST_F(SwarmTest, WildcardListenReportsEveryInterfaceAddressWithOnePort) {
  Node& a = add_node("");
  ASSERT_TRUE(a.swarm->listen(*Multiaddr::parse("/ip4/0.0.0.0/tcp/0")).has_value());
  run_all();
  const auto expected = tcp::interface_addresses(false).value();
  ASSERT_FALSE(expected.empty());
  std::vector<Multiaddr> reported;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto got = a.wait_for<std::vector<Multiaddr>>([&](const Event&) -> std::optional<std::vector<Multiaddr>> {
      std::vector<Multiaddr> all;
      for (const auto& e : a.events) {
        if (auto* n = std::get_if<NewListenAddr>(&e)) all.push_back(n->address);
      }
      if (all.size() < expected.size()) return std::nullopt;
      return all;
    });
    ASSERT_TRUE(got.has_value());
    reported = *got;
  }
  ASSERT_EQ(reported.size(), expected.size());
  std::optional<unsigned short> port;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto endpoint = tcp::to_endpoint(reported[i]);
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->address(), expected[i]);
    EXPECT_NE(endpoint->port(), 0);
    if (port) {
      EXPECT_EQ(endpoint->port(), *port);
    }
    port = endpoint->port();
  }
}

// The machine's interface addresses as a wildcard listener reads them, set
// by the test while the swarm runs; it counts the reads.
class TestInterfaces {
 public:
  void set(tcp::InterfaceAddressList list) {
    std::lock_guard lock(mutex_);
    list_ = std::move(list);
  }
  tcp::InterfaceAddressSource source() {
    return [this](bool v6) -> tcp::InterfaceAddressList {
      std::lock_guard lock(mutex_);
      ++reads_;
      read_.notify_all();
      if (v6) return std::vector<asio::ip::address>{};
      return list_;
    };
  }
  // Waits until the list has been read `more` times after this call.
  bool wait_for_reads(int more) {
    std::unique_lock lock(mutex_);
    const int target = reads_ + more;
    return read_.wait_for(lock, 5s, [&] { return reads_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable read_;
  tcp::InterfaceAddressList list_ = std::vector<asio::ip::address>{};
  int reads_ = 0;
};

tcp::InterfaceAddressList ipv4(std::vector<std::string> texts) {
  std::vector<asio::ip::address> out;
  for (const auto& t : texts) out.push_back(asio::ip::make_address(t));
  return out;
}

// A wildcard listener follows the interface addresses: each address that
// comes gets one NewListenAddr with the bound port, each that goes an
// ExpiredListenAddr, and listen_addresses() holds the current set; a failed
// read or the same set in another order changes nothing. A listener on one
// address does not follow them.
TEST_F(SwarmTest, WildcardListenerFollowsInterfaceAddressesAsTheyComeAndGo) {
  TestInterfaces interfaces;
  interfaces.set(ipv4({"127.0.0.1"}));
  Config config;
  config.interface_poll = 10ms;
  config.list_interface_addresses = interfaces.source();
  Node& a = add_node("", config);
  const Multiaddr fixed = listen_on_loopback(a);
  ASSERT_TRUE(a.swarm->listen(*Multiaddr::parse("/ip4/0.0.0.0/tcp/0")).has_value());
  const auto port = tcp::to_endpoint(a.swarm->listen_addresses().back())->port();
  auto at = [&](const std::string& ip) { return "/ip4/" + ip + "/tcp/" + std::to_string(port); };

  // The listen events in order, "+" new and "-" expired, and every
  // listener's addresses as the owner saw them after the latest one.
  std::vector<std::string> seen;
  std::vector<std::string> listening;
  a.on_event = [&](Swarm& swarm, const Event& e) {
    std::lock_guard lock(a.mutex);
    if (auto* n = std::get_if<NewListenAddr>(&e)) seen.push_back("+" + n->address.to_string());
    if (auto* x = std::get_if<ExpiredListenAddr>(&e)) seen.push_back("-" + x->address.to_string());
    listening.clear();
    for (const auto& address : swarm.listen_addresses()) listening.push_back(address.to_string());
  };
  run_all();

  struct Step {
    std::string what;
    tcp::InterfaceAddressList interfaces;
    std::vector<std::string> events;     // "+ip" came, "-ip" went
    std::vector<std::string> wildcard;  // the wildcard listener's addresses after it
  };
  const std::vector<Step> steps = {
      {"an address comes up", ipv4({"127.0.0.1", "10.1.2.3"}), {"+10.1.2.3"}, {"127.0.0.1", "10.1.2.3"}},
      {"the addresses cannot be read", base::unexpected(std::make_error_code(std::errc::no_buffer_space)), {},
       {"127.0.0.1", "10.1.2.3"}},
      {"the same set in another order", ipv4({"10.1.2.3", "127.0.0.1"}), {}, {"127.0.0.1", "10.1.2.3"}},
      {"one goes as another comes", ipv4({"127.0.0.1", "192.168.7.20"}), {"-10.1.2.3", "+192.168.7.20"},
       {"127.0.0.1", "192.168.7.20"}},
      {"all but loopback go", ipv4({"127.0.0.1"}), {"-192.168.7.20"}, {"127.0.0.1"}},
  };
  std::vector<std::string> expected = {"+" + fixed.to_string(), "+" + at("127.0.0.1")};
  auto all_expected_seen = [&](const Event&) {
    return seen.size() >= expected.size() ? std::optional(true) : std::nullopt;
  };
  ASSERT_TRUE(a.wait_for<bool>(all_expected_seen));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    interfaces.set(step.interfaces);
    for (const auto& e : step.events) expected.push_back(e.substr(0, 1) + at(e.substr(1)));
    if (step.events.empty()) {
      // Read twice: whatever the first read set off is in the inbox before
      // the next step's events, so the next comparison would show it.
      ASSERT_TRUE(interfaces.wait_for_reads(2));
    } else {
      ASSERT_TRUE(a.wait_for<bool>(all_expected_seen));
    }
    std::lock_guard lock(a.mutex);
    EXPECT_EQ(seen, expected);
    std::vector<std::string> now = {fixed.to_string()};
    for (const auto& ip : step.wildcard) now.push_back(at(ip));
    std::sort(now.begin(), now.end());
    std::vector<std::string> got = listening;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, now);
  }
}

// A peer that speaks only another security protocol is refused; the
// listener goes on serving.
TEST_F(SwarmTest, PeerWithoutNoiseIsRefusedAndTheListenerGoesOn) {
  // Kept open while idle, so that a slow run cannot close the connection
  // before its echo stream is open.
  Config config;
  config.idle_connection_timeout = 10s;
  Node& b = add_node("", config);
  Node& a = add_node("hello", config);
  const Multiaddr address = listen_on_loopback(b);
  b.start(io);
  run_threads();

  const std::vector<std::string> only_tls = {"/tls/1.0.0"};
  auto result = asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<std::error_code> {
    auto tcp = co_await tcp::dial(address);
    if (!tcp) co_return tcp.error();
    auto m = co_await multistream::dial(std::move(tcp->stream), only_tls);
    if (!m) co_return m.error();
    std::vector<std::uint8_t> buf(16);
    auto r = co_await m->stream->read_some(buf);  // the lazy answer: "na"
    co_return r ? std::error_code{} : r.error();
  }, asio::use_future);
  EXPECT_EQ(result.get(), multistream::Error::kNoCommonProtocol);
  EXPECT_TRUE(b.wait_for(first_of<IncomingConnectionError>()).has_value());

  // A proper peer still gets through (a's owner starts after its dial).
  ASSERT_FALSE(a.swarm->dial(address));
  a.start(io);
  EXPECT_TRUE(a.wait_for(first_of<ConnectionEstablished>()).has_value());
  EXPECT_EQ(a.wait_for<std::string>(echo_answer), "echo:hello");
}

// A listener that accepts TCP and then never speaks: the dial fails with the
// set-up time-out.
TEST_F(SwarmTest, SilentPeerFailsTheDialAfterTheSetUpTimeout) {
  Config quick;
  quick.connection_setup_timeout = 300ms;
  Node& a = add_node("", quick);
  asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = silent.local_endpoint().port();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(a.swarm->dial(*Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(port))));
  run_all();
  auto failed = a.wait_for(first_of<OutgoingConnectionError>());
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->error, Error::kSetupTimeout) << failed->error.message();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(SwarmTest, DialNamingAnotherPeerIsRefused) {
  Node& a = add_node("");
  Node& b = add_node("");
  Node& c = add_node("");
  const Multiaddr address = listen_on_loopback(b);
  ASSERT_FALSE(a.swarm->dial(address.with_peer_id(c.peer)));
  a.start(io);
  b.start(io);
  run_threads();
  auto failed = a.wait_for(first_of<OutgoingConnectionError>());
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->error);
  EXPECT_EQ(a.swarm->established_count(), 0u);
}

// One dial, several addresses: refused ones do not end it; the address that
// connects wins and is the connection's remote address.
TEST_F(SwarmTest, DialTriesItsAddressesUntilOneConnects) {
  Node& a = add_node("");
  Node& b = add_node("");
  const Multiaddr good = listen_on_loopback(b);
  std::vector<Multiaddr> addresses;
  for (int i = 0; i < 3; ++i) {
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    addresses.push_back(tcp::from_endpoint(probe.local_endpoint()));  // closed when probe goes
  }
  addresses.push_back(good);
  ASSERT_FALSE(a.swarm->dial(DialPeer{b.peer, addresses}));
  run_all();
  auto established = a.wait_for(first_of<ConnectionEstablished>());
  ASSERT_TRUE(established.has_value());
  EXPECT_EQ(established->remote_address, good);
  EXPECT_EQ(established->peer, b.peer);
  EXPECT_FALSE(a.wait_for(first_of<OutgoingConnectionError>(), 0ms).has_value());
}

// A remote that opens streams and never negotiates them: 128 wait in
// negotiation, the ones beyond are reset at once.
TEST_F(SwarmTest, StreamsBeyond128InNegotiationAreReset) {
  Config config;
  config.idle_connection_timeout = 10s;
  Node& b = add_node("", config);
  const Multiaddr address = listen_on_loopback(b);
  b.start(io);
  run_threads();
  auto key = Ed25519KeyPair::generate();
  auto upgrade = std::make_shared<upgrade::NoiseYamux>(*noise::Config::create(*key));
  auto outcome = asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<std::vector<bool>> {
    std::vector<bool> reset;
    auto tcp = co_await tcp::dial(address);
    if (!tcp) co_return reset;
    auto up = co_await upgrade->upgrade(std::move(tcp->stream), Endpoint::kDialer, std::nullopt);
    if (!up) co_return reset;
    std::vector<ByteStreamPtr> streams;
    for (int i = 0; i < 130; ++i) streams.push_back(up->session->open_stream().value_or(nullptr));
    // Frames arrive in order: once the last stream's reset is in, a reset of
    // any earlier stream would be too.
    std::vector<std::uint8_t> buf(1);
    auto was_reset = [](const std::optional<ReadResult>& read) {
      return read && !read->has_value() && read->error() == yamux::Error::kStreamReset;
    };
    auto last = co_await with_deadline(streams.back()->read_some(buf), 5000ms);
    for (std::size_t i = 0; i + 1 < streams.size(); ++i) {
      auto r = co_await with_deadline(streams[i]->read_some(buf), 1ms);
      reset.push_back(was_reset(r));
    }
    reset.push_back(was_reset(last));
    up->session->close();
    co_return reset;
  }, asio::use_future);
  const std::vector<bool> reset = outcome.get();
  ASSERT_EQ(reset.size(), 130u);
  EXPECT_EQ(std::count(reset.begin(), reset.begin() + 128, true), 0);
  EXPECT_TRUE(reset[128]);
  EXPECT_TRUE(reset[129]);
}

// A handler with many messages for its behaviour while the owner is busy:
// the connection task hands over 7 (the event queue) and waits with the 8th;
// once the owner polls again all arrive, in order.
struct Flood {
  std::atomic<int> polled{0};
};

class FloodHandler final : public ConnectionHandler {
 public:
  explicit FloodHandler(std::shared_ptr<Flood> flood) : flood_(std::move(flood)) {}
  void attach(HandlerContext) override {}
  std::vector<std::string> inbound_protocols() const override { return {}; }
  void on_inbound_stream(std::string, ByteStreamPtr) override {}
  void on_outbound_stream(std::string, ByteStreamPtr, AnyMessage) override {}
  void on_outbound_stream_error(std::error_code, AnyMessage) override {}
  void on_behaviour_message(AnyMessage) override {}
  bool keep_alive() const override { return true; }
  std::optional<HandlerAction> poll() override {
    if (next_ == 20) return std::nullopt;
    flood_->polled = next_ + 1;
    return NotifyBehaviour{next_++};
  }

 private:
  std::shared_ptr<Flood> flood_;
  int next_ = 0;
};

class FloodBehaviour final : public NetworkBehaviour {
 public:
  explicit FloodBehaviour(std::shared_ptr<Flood> flood) : flood_(std::move(flood)) {}
  HandlerOrDenied handle_established_inbound_connection(ConnectionId, const PeerId&, const Multiaddr&,
                                                        const Multiaddr&) override {
    return std::make_shared<FloodHandler>(std::make_shared<Flood>());
  }
  HandlerOrDenied handle_established_outbound_connection(ConnectionId, const PeerId&, const Multiaddr&,
                                                         Endpoint) override {
    return std::make_shared<FloodHandler>(flood_);
  }
  void on_swarm_event(const Event&) override {}
  void on_connection_handler_event(const PeerId&, ConnectionId, AnyMessage message) override {
    if (auto* n = message.get<int>()) ready_.push_back(GenerateEvent{*n});
  }
  std::optional<BehaviourAction> poll(const Waker&) override { return take_front(ready_); }

 private:
  std::shared_ptr<Flood> flood_;
  std::deque<BehaviourAction> ready_;
};

TEST_F(SwarmTest, ConnectionWaitsWhileItsEventQueueIsFull) {
  Node& b = add_node("");
  const Multiaddr address = listen_on_loopback(b);
  auto flood = std::make_shared<Flood>();
  Node& a = add_node(std::make_unique<FloodBehaviour>(flood));
  ASSERT_FALSE(a.swarm->dial(address));
  int polled_while_busy = -1;
  a.on_event = [&](Swarm&, const Event& e) {
    if (!std::holds_alternative<ConnectionEstablished>(e)) return;
    // The owner is busy with this event for a while: the swarm is not polled.
    std::this_thread::sleep_for(300ms);
    polled_while_busy = flood->polled;
  };
  run_all();
  auto numbers = a.wait_for<std::vector<int>>([&](const Event&) -> std::optional<std::vector<int>> {
    std::vector<int> got;
    for (const auto& e : a.events) {
      if (auto* be = std::get_if<BehaviourEvent>(&e)) got.push_back(*be->event.get<int>());
    }
    if (got.size() < 20) return std::nullopt;
    return got;
  });
  EXPECT_EQ(polled_while_busy, 8) << "7 handed over, the 8th waiting for room";
  ASSERT_TRUE(numbers.has_value());
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(*numbers, expected);
}

}  // namespace
}  // namespace orvik::net::swarm
