// The gossip router as a state machine: announcements, peer subscriptions,
// GRAFT answered with PRUNE, strict validation with the seen-message cache,
// control messages that need no answer, and the heartbeat schedule, all on a
// fake clock.
#include "net/gossipsub/router.h"

#include <array>

#include <gtest/gtest.h>

#include "net/gossipsub/settings.h"
#include "net/core/identity.h"
#include "support/seeded_identity.h"

namespace orvik::net::gossipsub {
namespace {

using namespace std::chrono_literals;

// Builds a message from the given author's key. The author field holds that key's peer id and the
// payload is fixed. The signature covers the message as filled in so far, so changing any field
// afterwards makes it fail validation.
Message signed_message(const Ed25519KeyPair& author, std::uint64_t seqno, std::string topic) {
  Message m;
  m.from = PeerId::from_public_key(author.public_key()).bytes();
  m.data = Bytes{1, 2, 3};
  m.seqno = Bytes(8, 0);
  // Writes seqno big-endian into the eight bytes, lowest byte last: 258 becomes 0 0 0 0 0 0 1 2,
  // and 7 becomes seven zeros then 7.
  for (int i = 7; i >= 0; --i, seqno >>= 8) (*m.seqno)[i] = static_cast<std::uint8_t>(seqno);
  m.topic = std::move(topic);
  // Signing comes after every signed field is set, while the signature field is still empty.
  const auto sig = author.sign(signed_bytes(m));
  m.signature = Bytes(sig->begin(), sig->end());
  return m;
}

// Wraps control entries in an RPC that has no subscriptions and no published messages.
Rpc with_control(Control control) {
  Rpc rpc;
  rpc.control = std::move(control);
  return rpc;
}

// Fixture whose router belongs to the identity from seed 9 and reads time from now_, so a test
// moves the clock by assigning now_. Peer a_ keeps its key so tests can sign messages as it; b_
// only needs an id.
class GossipsubRouterTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, not list order; router_ is declared last, so
  // local_ and now_ exist before the router uses them.
  GossipsubRouterTest()
      : local_(key_from_seed(9)),
        a_key_(key_from_seed(1)),
        a_(PeerId::from_public_key(a_key_.public_key())),
        b_(PeerId::from_public_key(key_from_seed(2).public_key())),
        router_(PeerId::from_public_key(local_.public_key()), [this] { return now_; }) {}

  // Both calls are needed: the router announces itself only once an outbound stream is negotiated
  // on a known connection.
  void connect(const PeerId& peer, swarm::ConnectionId c, Version v = Version::kV11) {
    router_.on_connection_established(peer, c);
    router_.on_stream_negotiated(peer, c, v, /*outbound=*/true);
  }

  // Pulls queued outputs until the router has none left, so later checks see only what the next
  // action produces.
  std::vector<RouterOutput> drain() {
    std::vector<RouterOutput> out;
    while (auto o = router_.next_output()) out.push_back(std::move(*o));
    return out;
  }

  // Keeps only events. An RPC in the queue fails the test, but the check is non-fatal and the loop
  // goes on, so every queued output is still removed.
  std::vector<Event> events() {
    std::vector<Event> out;
    for (auto& o : drain()) {
      EXPECT_TRUE(std::holds_alternative<Event>(o)) << "unexpected RPC";
      if (auto* e = std::get_if<Event>(&o)) out.push_back(std::move(*e));
    }
    return out;
  }

  // Every heartbeat expectation is measured from this point, the clock's value when the router is
  // built.
  Router::TimePoint start_{std::chrono::steady_clock::time_point{} + 1000s};
  Router::TimePoint now_ = start_;
  Ed25519KeyPair local_;
  Ed25519KeyPair a_key_;
  PeerId a_;
  PeerId b_;
  Router router_;
};

TEST_F(GossipsubRouterTest, AnnouncesEmptySubscriptionListOnceOnItsFirstOutboundStream) {
  router_.on_connection_established(a_, swarm::ConnectionId{1});
  router_.on_stream_negotiated(a_, swarm::ConnectionId{1}, Version::kV11, /*outbound=*/false);
  EXPECT_TRUE(drain().empty()) << "a stream the peer opened carries nothing of ours";
  router_.on_stream_negotiated(a_, swarm::ConnectionId{1}, Version::kV11, /*outbound=*/true);
  auto out = drain();
  ASSERT_EQ(out.size(), 1u);
  // std::get throws if the single output is not a SendRpc, which fails the test.
  const auto& send = std::get<SendRpc>(out[0]);
  EXPECT_EQ(send.peer, a_);
  EXPECT_EQ(send.connection, swarm::ConnectionId{1});
  // The announcement is an empty Rpc because the router holds no topic to list.
  EXPECT_EQ(send.rpc, Rpc{});
  // Negotiating the outbound stream is what makes a_ a gossip peer here.
  EXPECT_TRUE(router_.is_gossip_peer(a_));

  connect(a_, swarm::ConnectionId{2});
  EXPECT_TRUE(drain().empty()) << "a second connection to the same peer announces nothing again";
}

// Table-driven: each step sends one subscription change from one peer and expects one matching
// event or none.
TEST_F(GossipsubRouterTest, TracksWhatPeersSubscribeTo) {
  connect(a_, swarm::ConnectionId{1});
  connect(b_, swarm::ConnectionId{2});
  drain();
  struct Step {
    const char* name;
    const PeerId* peer;
    SubOpts sub;
    std::optional<Event> expected;
  };
  const Step steps[] = {
      {"subscribe", &a_, {true, "blocks"}, PeerSubscribed{a_, "blocks"}},
      {"second topic", &a_, {true, "chat"}, PeerSubscribed{a_, "chat"}},
      {"same topic again: no event", &a_, {true, "blocks"}, std::nullopt},
      {"another peer, same topic", &b_, {true, "blocks"}, PeerSubscribed{b_, "blocks"}},
      {"leave", &a_, {false, "chat"}, PeerUnsubscribed{a_, "chat"}},
      {"leave a topic never joined: no event", &a_, {false, "other"}, std::nullopt},
      {"no topic: ignored", &a_, {true, std::nullopt}, std::nullopt},
      {"no flag counts as leaving", &b_, {std::nullopt, "blocks"}, PeerUnsubscribed{b_, "blocks"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Rpc rpc;
    rpc.subscriptions = {step.sub};
    router_.on_rpc(*step.peer, swarm::ConnectionId{1}, rpc);
    auto got = events();
    // A step without an expected event must produce no output at all.
    if (!step.expected) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    // The expected variant picks the branch; each branch fails if the router raised the other kind
    // of event.
    if (auto* s = std::get_if<PeerSubscribed>(&*step.expected)) {
      auto* g = std::get_if<PeerSubscribed>(&got[0]);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->peer, s->peer);
      EXPECT_EQ(g->topic, s->topic);
    } else {
      auto* u = std::get_if<PeerUnsubscribed>(&*step.expected);
      auto* g = std::get_if<PeerUnsubscribed>(&got[0]);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->peer, u->peer);
      EXPECT_EQ(g->topic, u->topic);
    }
  }
  // After all steps a_ is left only in blocks, since chat was left. b_ is in nothing, because a
  // missing flag removed its only topic.
  EXPECT_EQ(router_.peer_topics(a_), (std::set<std::string>{"blocks"}));
  EXPECT_TRUE(router_.peer_topics(b_).empty());
}

// Peer a_ has two connections but only connection 1 has a negotiated stream; the subscription
// arrives on it.
TEST_F(GossipsubRouterTest, SubscriptionsLastAsLongAsOneConnectionToThePeer) {
  connect(a_, swarm::ConnectionId{1});
  router_.on_connection_established(a_, swarm::ConnectionId{2});
  Rpc rpc;
  rpc.subscriptions = {{true, "blocks"}};
  router_.on_rpc(a_, swarm::ConnectionId{1}, rpc);
  drain();
  // Closing one of two connections keeps the peer's topics.
  router_.on_connection_closed(a_, swarm::ConnectionId{1});
  EXPECT_EQ(router_.peer_topics(a_), (std::set<std::string>{"blocks"}));
  // Closing the last connection forgets the topics and the peer.
  router_.on_connection_closed(a_, swarm::ConnectionId{2});
  EXPECT_TRUE(router_.peer_topics(a_).empty());
  EXPECT_FALSE(router_.is_gossip_peer(a_));
  EXPECT_TRUE(drain().empty()) << "a peer going away raises no unsubscribe events";
  router_.on_rpc(a_, swarm::ConnectionId{2}, rpc);
  EXPECT_TRUE(drain().empty()) << "an RPC from a peer no longer connected is dropped";
}

// The router keeps no mesh here, so each GRAFT with a topic is turned down by a PRUNE that offers
// no peers.
TEST_F(GossipsubRouterTest, AnswersEveryGraftWithPruneWithoutPeers) {
  struct Case {
    const char* name;
    Version version;
    std::vector<Graft> grafts;
    std::vector<Prune> expected;  // empty: no answer at all
  };
  const Case cases[] = {
      {"v1.1 peer gets the 60 s backoff", Version::kV11, {{"blocks"}}, {{"blocks", {}, 60}}},
      {"v1.0 peer gets no backoff field", Version::kV10, {{"blocks"}}, {{"blocks", {}, std::nullopt}}},
      {"one PRUNE per topic, in order", Version::kV11, {{"b"}, {"a"}, {"b"}}, {{"b", {}, 60}, {"a", {}, 60}}},
      {"GRAFT without topic", Version::kV11, {{std::nullopt}}, {}},
  };
  // Each case runs on a fresh connection that is closed at the end, so the peer starts over with
  // that case's version.
  std::uint64_t next_connection = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const swarm::ConnectionId conn{next_connection++};
    connect(a_, conn, c.version);
    // Drops the empty announcement sent when the outbound stream opened.
    drain();
    Control control;
    control.graft = c.grafts;
    router_.on_rpc(a_, conn, with_control(control));
    auto out = drain();
    if (c.expected.empty()) {
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_EQ(out.size(), 1u);
      const auto& send = std::get<SendRpc>(out[0]);
      EXPECT_EQ(send.peer, a_);
      ASSERT_TRUE(send.rpc.control.has_value());
      // Duplicate topics give one PRUNE each, ordered by first appearance, so b comes before a in
      // the third case.
      EXPECT_EQ(send.rpc.control->prune, c.expected);
      EXPECT_TRUE(send.rpc.control->graft.empty());
      EXPECT_TRUE(send.rpc.subscriptions.empty());
      EXPECT_TRUE(send.rpc.publish.empty());
    }
    router_.on_connection_closed(a_, conn);
  }
}

// The GRAFT arrives on connection 1, which has no outbound stream of ours, so the answer must take
// connection 2.
TEST_F(GossipsubRouterTest, PruneGoesOutOnTheConnectionWhoseOutboundStreamIsOpen) {
  router_.on_connection_established(a_, swarm::ConnectionId{1});
  connect(a_, swarm::ConnectionId{2});
  drain();
  Control control;
  control.graft = {{"blocks"}};
  router_.on_rpc(a_, swarm::ConnectionId{1}, with_control(control));
  auto out = drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<SendRpc>(out[0]).connection, swarm::ConnectionId{2});
}

TEST_F(GossipsubRouterTest, ValidatesMessagesAndRemembersThemForSixtySeconds) {
  connect(a_, swarm::ConnectionId{1});
  drain();
  auto deliver = [&](Message m) {
    Rpc rpc;
    rpc.publish = {std::move(m)};
    router_.on_rpc(a_, swarm::ConnectionId{1}, rpc);
    EXPECT_TRUE(drain().empty()) << "no event: the router holds no topic";
  };
  // Three faulty messages: one with its signature removed, one whose data changed after signing,
  // and one validly signed by the router's own identity.
  Message unsigned_message = signed_message(a_key_, 1, "news");
  unsigned_message.signature.reset();
  Message forged = signed_message(a_key_, 2, "news");
  forged.data = Bytes{6, 6, 6};
  Message own = signed_message(local_, 3, "news");

  // Counts traced: seq 7 accepted, seq 7 again duplicate, seq 8 accepted, then three rejections.
  // That gives 2 accepted, 1 duplicate and 3 rejected.
  deliver(signed_message(a_key_, 7, "news"));
  deliver(signed_message(a_key_, 7, "news"));
  deliver(signed_message(a_key_, 8, "news"));
  deliver(unsigned_message);
  deliver(forged);
  deliver(own);
  const auto& c = router_.counters();
  EXPECT_EQ(c.messages_accepted, 2u);
  EXPECT_EQ(c.messages_duplicate, 1u);
  EXPECT_EQ(c.messages_rejected, 3u);
  EXPECT_EQ(c.rejections.at(Rejection::kMissingSignature), 1u);
  EXPECT_EQ(c.rejections.at(Rejection::kInvalidSignature), 1u);
  EXPECT_EQ(c.rejections.at(Rejection::kOwnMessage), 1u);

  // A rejected message is not remembered: the genuine one still counts as new.
  deliver(signed_message(a_key_, 2, "news"));
  // Seq 2 with its original data now counts as accepted, so the forged copy left nothing in the
  // seen cache.
  EXPECT_EQ(router_.counters().messages_accepted, 3u);

  // At 59 s the entry for seq 7 is still held; at exactly 60 s it is gone.
  now_ += 59s;
  deliver(signed_message(a_key_, 7, "news"));
  EXPECT_EQ(router_.counters().messages_duplicate, 2u) << "still seen before 60 s";
  now_ += 1s;
  deliver(signed_message(a_key_, 7, "news"));
  EXPECT_EQ(router_.counters().messages_accepted, 4u) << "forgotten after 60 s";
}

TEST_F(GossipsubRouterTest, ControlMessagesThatNeedNoAnswer) {
  connect(a_, swarm::ConnectionId{1});
  drain();
  Control control;
  control.ihave = {{"blocks", {Bytes{1}, Bytes{2}}}};
  control.iwant = {{{Bytes{1}}}};
  control.prune = {{"blocks", {{Bytes{1}, std::nullopt}}, 60}};
  // The same RPC twenty times, each holding one IHAVE, one IWANT and one PRUNE.
  for (int i = 0; i < 20; ++i) router_.on_rpc(a_, swarm::ConnectionId{1}, with_control(control));
  EXPECT_TRUE(drain().empty()) << "no IWANT for IHAVE, nothing for IWANT, no reaction to PRUNE";
  // Twenty here: one per RPC, as each carries a single IHAVE entry.
  EXPECT_EQ(router_.counters().ihave_ignored, 20u);
}

TEST_F(GossipsubRouterTest, ReportsPeersWithoutGossip) {
  router_.on_connection_established(a_, swarm::ConnectionId{1});
  // The peer is connected but cannot speak gossip, which the router reports once as an event.
  router_.on_gossip_unsupported(a_, swarm::ConnectionId{1});
  auto got = events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<NotSupported>(got[0]).peer, a_);
  EXPECT_FALSE(router_.is_gossip_peer(a_));
  // b_ has no connection, so the report is dropped.
  router_.on_gossip_unsupported(b_, swarm::ConnectionId{2});
  EXPECT_TRUE(drain().empty()) << "not for a peer that is not connected";
}

TEST_F(GossipsubRouterTest, HeartbeatEverySecondAfterFiveSecondsWithoutMakingUpMissedBeats) {
  // The first heartbeat is due 5 s after start_.
  EXPECT_EQ(router_.next_heartbeat(), start_ + 5s);
  now_ = start_ + 4900ms;
  // Polling before the deadline leaves it unchanged.
  router_.poll_heartbeat();
  EXPECT_EQ(router_.next_heartbeat(), start_ + 5s);
  now_ = start_ + 5s;
  router_.poll_heartbeat();
  // Once the due beat is polled, the next is one second later.
  EXPECT_EQ(router_.next_heartbeat(), start_ + 6s);
  now_ = start_ + 9500ms;  // the node was busy for three beats
  router_.poll_heartbeat();
  // A late poll at 9.5 s sets the next deadline 1 s after the poll, at 10.5 s, rather than
  // replaying the beats that fell due at 6 to 9 s.
  EXPECT_EQ(router_.next_heartbeat(), start_ + 10500ms);
}

}  // namespace
}  // namespace orvik::net::gossipsub
