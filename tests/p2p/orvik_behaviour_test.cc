/*
 * Checks how OrvikBehaviour combines three member behaviours, built in the order gossipsub, mdns
 * and file_transfer. Each member is a RecordingMember and each connection handler it makes is a
 * RecordingHandler, and both append to one shared log vector. The tests call the composite and
 * then compare that log, or the actions it returns, with the expected sequence. They cover the
 * fan-out of swarm events, refusals of pending and established connections, the merging of dial
 * addresses, the order and wrapping of polled actions, and how the composed handler routes
 * protocols, streams, messages and keep-alive to the member that owns them.
 */
#include "p2p/orvik_behaviour.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "net/core/identity.h"
#include "p2p/composed_handler.h"

namespace orvik::p2p {
namespace {

using net::swarm::AnyMessage;

// A connection handler that records what reaches it and hands out queued actions.
struct RecordingHandler : net::swarm::ConnectionHandler {
  // log points at the test fixture's vector, which outlives every handler made in a test.
  RecordingHandler(std::string name, std::vector<std::string> protocols, std::vector<std::string>* log)
      : name(std::move(name)), protocols(std::move(protocols)), log(log) {}

  void attach(net::swarm::HandlerContext) override { log->push_back(name + ":attach"); }
  std::vector<std::string> inbound_protocols() const override { return protocols; }
  void on_inbound_stream(std::string protocol, net::ByteStreamPtr) override {
    log->push_back(name + ":inbound " + protocol);
  }
  void on_outbound_stream(std::string protocol, net::ByteStreamPtr, AnyMessage info) override {
    // info is logged as its string payload, or "?" when it holds something else. This lets a test
    // check that the info of OpenOutboundStream reaches the right handler unchanged.
    log->push_back(name + ":outbound " + protocol + " " + (info.get<std::string>() ? *info.get<std::string>() : "?"));
  }
  void on_outbound_stream_error(std::error_code, AnyMessage info) override {
    log->push_back(name + ":outbound-error " + (info.get<std::string>() ? *info.get<std::string>() : "?"));
  }
  void on_behaviour_message(AnyMessage message) override {
    log->push_back(name + ":message " + (message.get<std::string>() ? *message.get<std::string>() : "?"));
  }
  // A test sets keeps_alive on one member's handler to check that the composed handler reports it.
  bool keep_alive() const override { return keeps_alive; }
  // Hands out queued actions in FIFO order, one per call, and an empty optional once the queue is
  // empty.
  std::optional<net::swarm::HandlerAction> poll() override {
    if (actions.empty()) return std::nullopt;
    auto a = std::move(actions.front());
    actions.pop_front();
    return a;
  }

  std::string name;
  std::vector<std::string> protocols;
  std::vector<std::string>* log;
  bool keeps_alive = false;
  std::deque<net::swarm::HandlerAction> actions;
};

// A member behaviour that records every call, in one log shared by all three.
struct RecordingMember : net::swarm::NetworkBehaviour {
  RecordingMember(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}

  // Logs before checking refuses, so a refusing member still shows in the log. This lets tests see
  // exactly which members were asked.
  std::optional<net::swarm::ConnectionDenied> handle_pending_inbound_connection(net::swarm::ConnectionId,
                                                                                const net::Multiaddr&,
                                                                                const net::Multiaddr&) override {
    log->push_back(name + ":pending-inbound");
    if (refuses) return net::swarm::ConnectionDenied{name};
    return std::nullopt;
  }
  net::swarm::HandlerOrDenied handle_established_inbound_connection(net::swarm::ConnectionId, const net::PeerId&,
                                                                    const net::Multiaddr&,
                                                                    const net::Multiaddr&) override {
    return handler();
  }
  net::swarm::AddressesOrDenied handle_pending_outbound_connection(net::swarm::ConnectionId,
                                                                   const std::optional<net::PeerId>& peer,
                                                                   std::span<const net::Multiaddr>,
                                                                   net::Endpoint) override {
    log->push_back(name + ":pending-outbound");
    if (refuses) return base::unexpected(net::swarm::ConnectionDenied{name});
    // With no peer named, the member offers no addresses even when extra_addresses is set.
    if (!peer) return std::vector<net::Multiaddr>{};
    return extra_addresses;
  }
  net::swarm::HandlerOrDenied handle_established_outbound_connection(net::swarm::ConnectionId, const net::PeerId&,
                                                                     const net::Multiaddr&, net::Endpoint) override {
    return handler();
  }
  // Logs the variant index of the event instead of its content. The tests compute the expected
  // index from the Event type itself.
  void on_swarm_event(const net::swarm::Event& event) override {
    log->push_back(name + ":swarm-event " + std::to_string(event.index()));
  }
  // The log line ends in peer-ok only when the given peer equals expected_peer. By default that is
  // a freshly generated key, so the line reads peer-wrong until a test sets it.
  void on_connection_handler_event(const net::PeerId& peer, net::swarm::ConnectionId connection,
                                   AnyMessage message) override {
    log->push_back(name + ":handler-event " + std::to_string(connection.value) + " " +
                   (message.get<std::string>() ? *message.get<std::string>() : "?") +
                   (peer == expected_peer ? " peer-ok" : " peer-wrong"));
  }
  std::optional<net::swarm::BehaviourAction> poll(const net::swarm::Waker&) override {
    if (actions.empty()) return std::nullopt;
    auto a = std::move(actions.front());
    actions.pop_front();
    return a;
  }

  // Both established-connection methods come here. The new handler is kept in last_handler so a
  // test can queue actions on it or change keeps_alive after the composite has wrapped it.
  net::swarm::HandlerOrDenied handler() {
    log->push_back(name + ":handler");
    if (refuses) return base::unexpected(net::swarm::ConnectionDenied{name});
    last_handler = std::make_shared<RecordingHandler>(name, protocols, log);
    return last_handler;
  }

  std::string name;
  std::vector<std::string>* log;
  bool refuses = false;
  std::vector<std::string> protocols;
  std::vector<net::Multiaddr> extra_addresses;
  std::deque<net::swarm::BehaviourAction> actions;
  std::shared_ptr<RecordingHandler> last_handler;
  net::PeerId expected_peer = net::PeerId::from_public_key(net::Ed25519KeyPair::generate()->public_key());
};

// Dereferences the parse result without a check, so callers pass only valid multiaddr text.
net::Multiaddr addr(const char* text) { return *net::Multiaddr::parse(text); }

class OrvikBehaviourTest : public ::testing::Test {
 protected:
  // The raw pointers are taken before ownership moves into OrvikBehaviour and stay valid as long
  // as behaviour lives. The gossipsub, mdns, file_transfer order of the constructor arguments is
  // the member order every test expects.
  OrvikBehaviourTest() {
    auto g = std::make_unique<RecordingMember>("gossipsub", &log);
    auto m = std::make_unique<RecordingMember>("mdns", &log);
    auto f = std::make_unique<RecordingMember>("file_transfer", &log);
    gossip = g.get();
    mdns = m.get();
    files = f.get();
    gossip->protocols = {"/meshsub/1.1.0", "/meshsub/1.0.0"};
    files->protocols = {"/orvik/file-transfer/1.0.0"};
    behaviour = std::make_unique<OrvikBehaviour>(std::move(g), std::move(m), std::move(f));
  }

  std::vector<std::string> log;
  RecordingMember* gossip;
  RecordingMember* mdns;
  RecordingMember* files;
  std::unique_ptr<OrvikBehaviour> behaviour;
  net::PeerId peer = net::PeerId::from_public_key(net::Ed25519KeyPair::generate()->public_key());
};

TEST_F(OrvikBehaviourTest, EverySwarmEventReachesTheMembersInOrder) {
  behaviour->on_swarm_event(
      net::swarm::ConnectionClosed{peer, {7}, net::Endpoint::kDialer, addr("/ip4/10.0.0.1/tcp/1")});
  behaviour->on_swarm_event(net::swarm::NewListenAddr{{1}, addr("/ip4/127.0.0.1/tcp/4001")});
  // The expected log is built from Event indices, so it does not depend on where these
  // alternatives sit in the variant.
  const std::string closed = std::to_string(net::swarm::Event(net::swarm::ConnectionClosed{}).index());
  const std::string listen = std::to_string(net::swarm::Event(net::swarm::NewListenAddr{}).index());
  EXPECT_EQ(log, (std::vector<std::string>{
                     "gossipsub:swarm-event " + closed, "mdns:swarm-event " + closed,
                     "file_transfer:swarm-event " + closed, "gossipsub:swarm-event " + listen,
                     "mdns:swarm-event " + listen, "file_transfer:swarm-event " + listen}));
}

TEST_F(OrvikBehaviourTest, DialAddressesAreGatheredInMemberOrderAndTheFirstRefusalEndsTheCall) {
  mdns->extra_addresses = {addr("/ip4/10.0.0.1/tcp/1"), addr("/ip4/10.0.0.2/tcp/2")};
  files->extra_addresses = {addr("/ip4/10.0.0.3/tcp/3"), addr("/ip4/10.0.0.1/tcp/1")};

  auto named = behaviour->handle_pending_outbound_connection({1}, peer, {}, net::Endpoint::kDialer);
  auto& list = named.value();
  std::vector<std::string> texts;
  for (auto& a : list) texts.push_back(a.to_string());
  EXPECT_EQ(texts, (std::vector<std::string>{"/ip4/10.0.0.1/tcp/1", "/ip4/10.0.0.2/tcp/2", "/ip4/10.0.0.3/tcp/3",
                                             "/ip4/10.0.0.1/tcp/1"}));

  auto unnamed = behaviour->handle_pending_outbound_connection({2}, std::nullopt, {}, net::Endpoint::kDialer);
  EXPECT_TRUE(unnamed.value().empty());

  log.clear();
  mdns->refuses = true;
  auto refused = behaviour->handle_pending_outbound_connection({3}, peer, {}, net::Endpoint::kDialer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason, "mdns");
  // file_transfer is never asked, and the error's reason is the name of the refusing member.
  EXPECT_EQ(log, (std::vector<std::string>{"gossipsub:pending-outbound", "mdns:pending-outbound"}));
}

TEST_F(OrvikBehaviourTest, InboundChecksAndHandlersStopAtTheFirstRefusal) {
  // An empty optional from the pending-inbound check means no member refused.
  EXPECT_FALSE(behaviour->handle_pending_inbound_connection({1}, addr("/ip4/127.0.0.1/tcp/1"),
                                                            addr("/ip4/127.0.0.1/tcp/2")));
  gossip->refuses = true;
  log.clear();
  auto denied = behaviour->handle_pending_inbound_connection({1}, addr("/ip4/127.0.0.1/tcp/1"),
                                                             addr("/ip4/127.0.0.1/tcp/2"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(log, std::vector<std::string>{"gossipsub:pending-inbound"});

  gossip->refuses = false;
  mdns->refuses = true;
  log.clear();
  auto handler = behaviour->handle_established_outbound_connection({1}, peer, addr("/ip4/127.0.0.1/tcp/1"),
                                                                   net::Endpoint::kDialer);
  EXPECT_FALSE(handler.has_value());
  // file_transfer's handler is never built once mdns refuses.
  EXPECT_EQ(log, (std::vector<std::string>{"gossipsub:handler", "mdns:handler"}));
}

TEST_F(OrvikBehaviourTest, PollingGivesTheEarlierMembersActionsFirstWrappedByMember) {
  // file_transfer's action is queued first, but it comes out last because the actions come out in
  // member order, not queue order.
  files->actions.push_back(net::swarm::GenerateEvent{std::string("request")});
  gossip->actions.push_back(net::swarm::GenerateEvent{std::string("gossip event")});
  mdns->actions.push_back(net::swarm::DialPeer{std::nullopt, {addr("/ip4/10.0.0.9/tcp/9")}});

  auto first = behaviour->poll([] {});
  auto* event = std::get_if<net::swarm::GenerateEvent>(&*first);
  ASSERT_NE(event, nullptr);
  auto* wrapped = event->event.get<OrvikBehaviourEvent>();
  ASSERT_NE(wrapped, nullptr);
  auto* g = std::get_if<OrvikBehaviourEvent::Gossipsub>(&wrapped->value);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(*g->event.get<std::string>(), "gossip event");

  auto second = behaviour->poll([] {});
  // DialPeer is a swarm command and passes through unwrapped. Only GenerateEvent is tagged with
  // its member.
  auto* dial = std::get_if<net::swarm::DialPeer>(&*second);  // swarm commands pass unchanged
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(dial->addresses.at(0).to_string(), "/ip4/10.0.0.9/tcp/9");

  auto third = behaviour->poll([] {});
  auto* request = std::get<net::swarm::GenerateEvent>(*third).event.get<OrvikBehaviourEvent>();
  auto* f = std::get_if<OrvikBehaviourEvent::FileTransfer>(&request->value);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(*f->event.get<std::string>(), "request");

  EXPECT_FALSE(behaviour->poll([] {}));
}

TEST_F(OrvikBehaviourTest, MessagesTravelBetweenAMemberAndItsOwnHandlerOnly) {
  auto answer = behaviour->handle_established_inbound_connection({5}, peer, addr("/ip4/127.0.0.1/tcp/1"),
                                                                 addr("/ip4/127.0.0.1/tcp/2"));
  auto handler = std::move(answer).value();

  // Behaviour to handler: a NotifyHandler of file_transfer is tagged and lands
  // in file_transfer's handler.
  files->actions.push_back(net::swarm::NotifyHandler{peer, net::swarm::ConnectionId{5}, std::string("to handler")});
  // The message in the returned NotifyHandler is tagged, so the composed handler below can deliver
  // it to file_transfer's own handler and to no other.
  auto notify = behaviour->poll([] {});
  log.clear();
  handler->on_behaviour_message(std::move(std::get<net::swarm::NotifyHandler>(*notify).message));
  EXPECT_EQ(log, std::vector<std::string>{"file_transfer:message to handler"});

  // Handler to behaviour: the file_transfer handler's message reaches only the
  // file_transfer member, with the peer and connection id.
  files->expected_peer = peer;
  files->last_handler->actions.push_back(net::swarm::NotifyBehaviour{std::string("from handler")});
  auto up = handler->poll();
  log.clear();
  behaviour->on_connection_handler_event(peer, {5}, std::move(std::get<net::swarm::NotifyBehaviour>(*up).message));
  EXPECT_EQ(log, std::vector<std::string>{"file_transfer:handler-event 5 from handler peer-ok"});
}

TEST_F(OrvikBehaviourTest, ComposedHandlerServesTheUnionOfProtocolsAndRoutesStreamsByOwner) {
  auto answer = behaviour->handle_established_outbound_connection({6}, peer, addr("/ip4/127.0.0.1/tcp/1"),
                                                                  net::Endpoint::kDialer);
  auto handler = std::move(answer).value();
  EXPECT_EQ(handler->inbound_protocols(),
            (std::vector<std::string>{"/meshsub/1.1.0", "/meshsub/1.0.0", "/orvik/file-transfer/1.0.0"}));

  log.clear();
  handler->attach({});
  // A null stream is enough here, since RecordingHandler only logs the protocol and never touches
  // the stream.
  handler->on_inbound_stream("/orvik/file-transfer/1.0.0", nullptr);
  handler->on_inbound_stream("/meshsub/1.0.0", nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"gossipsub:attach", "mdns:attach", "file_transfer:attach",
                                           "file_transfer:inbound /orvik/file-transfer/1.0.0",
                                           "gossipsub:inbound /meshsub/1.0.0"}));

  // An outbound stream request of gossipsub comes back to gossipsub's handler.
  gossip->last_handler->actions.push_back(net::swarm::OpenOutboundStream{{"/meshsub/1.1.0"}, std::string("open #1")});
  auto open = handler->poll();
  auto& request = std::get<net::swarm::OpenOutboundStream>(*open);
  log.clear();
  handler->on_outbound_stream("/meshsub/1.1.0", nullptr, std::move(request.info));
  EXPECT_EQ(log, std::vector<std::string>{"gossipsub:outbound /meshsub/1.1.0 open #1"});

  // No member handler keeps alive yet. Setting it on mdns's handler alone is enough to make the
  // composed handler keep alive.
  EXPECT_FALSE(handler->keep_alive());
  mdns->last_handler->keeps_alive = true;
  EXPECT_TRUE(handler->keep_alive());
}

}  // namespace
}  // namespace orvik::p2p
