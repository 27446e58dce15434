// The gossip behaviour and its connection handler over real byte streams
// (loopback TCP pairs stand in for negotiated Yamux streams; the test plays
// the swarm). A raw peer writes and reads frames itself, so the bytes on the
// wire are checked; two behaviours back to back check that routers meet.
#include "net/gossipsub/behaviour.h"

#include <array>
#include <chrono>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "net/gossipsub/frame.h"
#include "net/gossipsub/settings.h"
#include "net/multistream/negotiation.h"
#include "net/swarm/error.h"
#include "support/loopback_pair.h"
#include "support/seeded_identity.h"

namespace orvik::net::gossipsub {
namespace {

using namespace std::chrono_literals;

// One side of a connection as the swarm would drive it: a behaviour, the
// handler it gave for the connection, and the events it generated.
struct Side {
  // Points at a behaviour owned by the test. handler comes from the behaviour's
  // established-connection call. events and stream_requests collect what pump takes from them.
  Behaviour* behaviour;
  swarm::ConnectionHandlerPtr handler;
  PeerId remote;
  std::vector<Event> events;
  std::vector<swarm::OpenOutboundStream> stream_requests;
};

class GossipsubBehaviourTest : public ::testing::Test {
 protected:
  // Runs every ready action between behaviours and handlers, and the
  // streams' I/O, until nothing moves; stream requests are collected.
  void pump(std::vector<Side*> sides) {
    // At most 200 rounds. A round counts as moving if io_.poll ran any handler or if any action
    // was taken. An idle round waits 5 ms for socket I/O, and the loop gives up only after round
    // 20 with nothing ready.
    for (int round = 0; round < 200; ++round) {
      bool moved = io_.poll() > 0;
      for (Side* s : sides) {
        while (auto action = s->handler->poll()) {
          moved = true;
          // The test plays the swarm, so stream requests are kept for the test to answer with real
          // streams.
          if (auto* open = std::get_if<swarm::OpenOutboundStream>(&*action)) {
            s->stream_requests.push_back(std::move(*open));
          } else if (auto* notify = std::get_if<swarm::NotifyBehaviour>(&*action)) {
            s->behaviour->on_connection_handler_event(s->remote, kConnection, std::move(notify->message));
          }
        }
        // The empty lambda is the callback poll is given; pump polls again on its own, so it needs
        // no wake-up.
        while (auto action = s->behaviour->poll([] {})) {
          moved = true;
          if (auto* generated = std::get_if<swarm::GenerateEvent>(&*action)) {
            s->events.push_back(*generated->event.get<Event>());
          } else if (auto* notify = std::get_if<swarm::NotifyHandler>(&*action)) {
            EXPECT_EQ(notify->peer, s->remote);
            s->handler->on_behaviour_message(std::move(notify->message));
          }
        }
      }
      if (!moved) {
        io_.run_for(5ms);
        if (io_.poll() == 0 && round > 20) return;
      }
    }
  }

  // Attaches a raw peer to `side`: our outbound stream goes to `raw_in`, and
  // the raw peer's stream to us is `raw_out`.
  void open_streams(Side& side, std::string outbound_protocol, std::string inbound_protocol) {
    // Each direction is a separate stream, so two pairs are needed: ours_out connects to
    // theirs_in, and theirs_out to ours_in.
    auto [ours_out, theirs_in] = testing::make_loopback_pair(io_);
    auto [theirs_out, ours_in] = testing::make_loopback_pair(io_);
    raw_in_ = std::move(theirs_in);
    raw_out_ = std::move(theirs_out);
    side.handler->on_outbound_stream(outbound_protocol, std::move(ours_out), swarm::AnyMessage{});
    side.handler->on_inbound_stream(inbound_protocol, std::move(ours_in));
  }

  // Reads one frame from the raw peer's inbound side, pumping meanwhile.
  std::optional<Rpc> read_frame(Side& side) {
    // Takes frames already buffered before reading, since one read can bring several frames.
    // kTooLarge or kMalformed ends the read with nothing.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      Bytes frame;
      auto status = raw_reader_.next(frame);
      if (status == FrameStatus::kFrame) return decode_rpc(frame);
      if (status != FrameStatus::kNeedMore) return std::nullopt;
      // Pumps while the read is pending so our handler can still write the bytes it is waiting
      // for.
      auto read = asio::co_spawn(io_, raw_in_->read_some(raw_buffer_), asio::use_future);
      while (read.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        pump({&side});
        io_.run_for(2ms);
      }
      if (read.wait_for(0s) != std::future_status::ready) break;
      const ReadResult r = read.get();
      // A read error or end of stream (zero bytes) means no frame.
      if (!r || *r == 0) return std::nullopt;
      raw_reader_.feed(std::span(raw_buffer_.data(), *r));
    }
    return std::nullopt;
  }

  void write_raw(const Bytes& bytes) {
    auto done = asio::co_spawn(io_, raw_out_->write_all(bytes), asio::use_future);
    while (done.wait_for(0s) != std::future_status::ready) io_.run_for(2ms);
    EXPECT_FALSE(done.get());
  }

  void write_rpc(const Rpc& rpc) {
    Bytes frame;
    ASSERT_TRUE(append_frame(frame, encode_rpc(rpc)));
    write_raw(frame);
  }

  // True when the raw peer's stream to us was dropped by our side.
  bool raw_out_dropped(Side& side) {
    std::array<std::uint8_t, 16> buffer;
    auto read = asio::co_spawn(io_, raw_out_->read_some(buffer), asio::use_future);
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         read.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline;) {
      pump({&side});
    }
    if (read.wait_for(0s) != std::future_status::ready) return false;
    const ReadResult r = read.get();
    return !r || *r == 0;
  }

  // The inbound path passes the same empty address as both addresses. attach gives the handler the
  // executor and a no-op wake-up callback.
  Side make_side(Behaviour& behaviour, const PeerId& remote, bool outbound) {
    Side side{&behaviour, nullptr, remote, {}, {}};
    Multiaddr address;
    auto result = outbound ? behaviour.handle_established_outbound_connection(kConnection, remote, address,
                                                                              Endpoint::kDialer)
                           : behaviour.handle_established_inbound_connection(kConnection, remote, address, address);
    side.handler = result.value();
    side.handler->attach(swarm::HandlerContext{io_.get_executor(), [] {}});
    return side;
  }

  // Every side uses this one connection id; in the back-to-back test each behaviour sees only one
  // connection.
  static constexpr swarm::ConnectionId kConnection{7};
  asio::io_context io_;
  // Keeps io_ from stopping when it runs out of work between pumps.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  // Fixed seeds give the same keys and peer ids on every run.
  Ed25519KeyPair our_key_ = key_from_seed(1);
  Ed25519KeyPair their_key_ = key_from_seed(2);
  PeerId them_ = PeerId::from_public_key(their_key_.public_key());
  PeerId us_ = PeerId::from_public_key(our_key_.public_key());
  // Members are built in declaration order, so io_ and our_key_ must come before behaviour_.
  // Members are destroyed in reverse, so behaviour_ and the raw streams go before io_.
  Behaviour behaviour_{our_key_, io_.get_executor()};
  std::unique_ptr<tcp::Stream> raw_in_;
  std::unique_ptr<tcp::Stream> raw_out_;
  // Holds bytes across read_frame calls, so bytes after one frame stay for the next call.
  FrameReader raw_reader_;
  std::array<std::uint8_t, 4096> raw_buffer_;
};

// Even on a connection we did not dial, the handler asks for a stream at once, listing 1.1 before
// 1.0.
TEST_F(GossipsubBehaviourTest, OpensItsOwnStreamPreferringV11AndAcceptsBothVersions) {
  Side side = make_side(behaviour_, them_, /*outbound=*/false);
  pump({&side});
  ASSERT_EQ(side.stream_requests.size(), 1u) << "the handler asks for its stream at once, also when dialled";
  EXPECT_EQ(side.stream_requests[0].protocols,
            (std::vector<std::string>{"/meshsub/1.1.0", "/meshsub/1.0.0"}));
  EXPECT_EQ(side.handler->inbound_protocols(), (std::vector<std::string>{"/meshsub/1.1.0", "/meshsub/1.0.0"}));
}

// Our first frame is an empty RPC, since we subscribe to no topics. A GRAFT for a topic we do not
// hold is answered with a PRUNE carrying backoff 60 on 1.1. The peer's subscription becomes one
// PeerSubscribed event.
TEST_F(GossipsubBehaviourTest, AnnouncesNoTopicsTracksThePeersAndAnswersGraftWithPrune) {
  Side side = make_side(behaviour_, them_, /*outbound=*/true);
  pump({&side});
  open_streams(side, "/meshsub/1.1.0", "/meshsub/1.1.0");
  auto hello = read_frame(side);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(*hello, Rpc{}) << "our subscription list, empty";

  Rpc rpc;
  rpc.subscriptions = {{true, "blocks"}};
  rpc.control = Control{};
  rpc.control->graft = {{"blocks"}};
  write_rpc(rpc);
  auto answer = read_frame(side);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->control.has_value());
  EXPECT_EQ(answer->control->prune, (std::vector<Prune>{{"blocks", {}, 60}}));
  ASSERT_EQ(side.events.size(), 1u);
  const auto& subscribed = std::get<PeerSubscribed>(side.events[0]);
  EXPECT_EQ(subscribed.peer, them_);
  EXPECT_EQ(subscribed.topic, "blocks");
  EXPECT_TRUE(behaviour_.router().is_gossip_peer(them_));
}

// On 1.0 the PRUNE carries no backoff field.
TEST_F(GossipsubBehaviourTest, FallsBackToV10AndPrunesWithoutBackoff) {
  Side side = make_side(behaviour_, them_, /*outbound=*/true);
  pump({&side});
  open_streams(side, "/meshsub/1.0.0", "/meshsub/1.0.0");
  ASSERT_TRUE(read_frame(side).has_value());
  Rpc rpc;
  rpc.control = Control{};
  rpc.control->graft = {{"blocks"}};
  write_rpc(rpc);
  auto answer = read_frame(side);
  ASSERT_TRUE(answer.has_value() && answer->control.has_value());
  EXPECT_EQ(answer->control->prune, (std::vector<Prune>{{"blocks", {}, std::nullopt}}));
}

// The first prefix announces 65,537 bytes, as the frame test shows. The second is a two-byte frame
// that decode_rpc refuses. Each case closes the connection on both sides so the next one starts
// clean with the same id.
TEST_F(GossipsubBehaviourTest, DropsTheInboundStreamOnABadFrame) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"length over 65,536", {0x81, 0x80, 0x04}},
      {"frame that is not an RPC", {0x02, 0x0f, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Side side = make_side(behaviour_, them_, /*outbound=*/true);
    pump({&side});
    open_streams(side, "/meshsub/1.1.0", "/meshsub/1.1.0");
    // Each case opens new streams, so a reader left over from the last case could hold old bytes
    // or a stuck failure.
    raw_reader_ = FrameReader{};
    ASSERT_TRUE(read_frame(side).has_value());
    write_raw(c.bytes);
    EXPECT_TRUE(raw_out_dropped(side));
    side.handler->on_connection_closed();
    behaviour_.on_swarm_event(swarm::ConnectionClosed{them_, kConnection, Endpoint::kDialer, {}, 0, {}});
  }
}

// Writes 100 one-topic subscription frames while nobody polls the handler. The handler must hand
// over exactly kMaxPendingEvents actions and then stop reading; once the events are taken, all 100
// topics arrive.
TEST_F(GossipsubBehaviourTest, StopsReadingWhileTheBehaviourIsBehind) {
  Side side = make_side(behaviour_, them_, /*outbound=*/true);
  pump({&side});
  open_streams(side, "/meshsub/1.1.0", "/meshsub/1.1.0");
  Bytes flood;
  Rpc subscribe;
  for (int i = 0; i < 100; ++i) {
    // Only the subscription list is replaced, so each frame adds one new topic.
    subscribe.subscriptions = {{true, "t" + std::to_string(i)}};
    append_frame(flood, encode_rpc(subscribe));
  }
  write_raw(flood);
  // The swarm does not poll the handler meanwhile (its owner is busy).
  for (int i = 0; i < 50; ++i) io_.run_for(2ms);
  std::size_t taken = 0;
  while (auto action = side.handler->poll()) {
    ++taken;
    if (auto* notify = std::get_if<swarm::NotifyBehaviour>(&*action)) {
      side.behaviour->on_connection_handler_event(them_, kConnection, std::move(notify->message));
    }
  }
  // The stream-opened notice and the first RPCs, up to the limit, then nothing.
  EXPECT_EQ(taken, Handler::kMaxPendingEvents);
  pump({&side});
  EXPECT_EQ(behaviour_.router().peer_topics(them_).size(), 100u) << "reading resumes once events are taken";
}

// NotSupported is reported only when every protocol was refused. A timeout or a closing connection
// reports nothing, and in no case does the router list the peer.
TEST_F(GossipsubBehaviourTest, ReportsAPeerWithoutGossipOnlyWhenItRefusedTheProtocols) {
  struct Case {
    const char* name;
    std::error_code error;
    bool reported;
  };
  const Case cases[] = {
      {"every gossip protocol answered na", make_error_code(multistream::Error::kNoCommonProtocol), true},
      {"stream could not be opened in time", std::make_error_code(std::errc::timed_out), false},
      {"connection closing", make_error_code(swarm::Error::kConnectionClosed), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Side side = make_side(behaviour_, them_, /*outbound=*/true);
    pump({&side});
    side.handler->on_outbound_stream_error(c.error, swarm::AnyMessage{});
    pump({&side});
    if (c.reported) {
      ASSERT_EQ(side.events.size(), 1u);
      EXPECT_EQ(std::get<NotSupported>(side.events[0]).peer, them_);
    } else {
      EXPECT_TRUE(side.events.empty());
    }
    EXPECT_FALSE(behaviour_.router().is_gossip_peer(them_));
    side.handler->on_connection_closed();
    behaviour_.on_swarm_event(swarm::ConnectionClosed{them_, kConnection, Endpoint::kDialer, {}, 0, {}});
  }
}

// Our side dials and theirs accepts, and each handler asks for one outbound stream. The test meets
// each request with a loopback pair into the other side. Both hellos are empty, so neither side
// gets an event.
TEST_F(GossipsubBehaviourTest, TwoRoutersBackToBackSeeEachOtherAsGossipPeers) {
  Behaviour other{their_key_, io_.get_executor()};
  Side ours = make_side(behaviour_, them_, /*outbound=*/true);
  Side theirs = make_side(other, us_, /*outbound=*/false);
  pump({&ours, &theirs});
  // Each side's outbound request is met by a stream into the other side.
  for (auto [from, to] : {std::pair{&ours, &theirs}, std::pair{&theirs, &ours}}) {
    ASSERT_EQ(from->stream_requests.size(), 1u);
    auto [a, b] = testing::make_loopback_pair(io_);
    from->handler->on_outbound_stream("/meshsub/1.1.0", std::move(a), swarm::AnyMessage{});
    to->handler->on_inbound_stream("/meshsub/1.1.0", std::move(b));
  }
  pump({&ours, &theirs});
  EXPECT_TRUE(behaviour_.router().is_gossip_peer(them_));
  EXPECT_TRUE(other.router().is_gossip_peer(us_));
  EXPECT_TRUE(ours.events.empty());
  EXPECT_TRUE(theirs.events.empty());
  // Closes both handlers, then pumps so the closing work runs before the test ends.
  ours.handler->on_connection_closed();
  theirs.handler->on_connection_closed();
  pump({&ours, &theirs});
}

}  // namespace
}  // namespace orvik::net::gossipsub
