// The request-response member: its connection handler driven over real TCP
// byte streams on loopback (exchanges, limits, time-outs, the response
// channel), and its bookkeeping driven by swarm events and handler messages.
#include "net/request_response/behaviour.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "net/core/identity.h"
#include "net/request_response/handler.h"
#include "support/loopback_pair.h"
#include "support/seeded_identity.h"

namespace orvik::net::request_response {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A codec of plain text messages; "bad..." does not parse. It notes the size
// of every request it was given.
Config text_config(std::size_t max_request = 1024, std::chrono::milliseconds timeout = 2000ms,
                   std::size_t max_streams = 100, std::vector<std::size_t>* sizes = nullptr) {
  // Both directions share one limit on responses (1024 bytes), while the request limit, time-out
  // and stream cap come from the arguments, so each test can shrink only the rule it checks.
  Config config;
  config.protocols = {"/test/1"};
  config.request_timeout = timeout;
  config.max_concurrent_streams = max_streams;
  config.max_request_bytes = max_request;
  config.max_response_bytes = 1024;
  // The lambda captures `sizes` by value, so with the default null pointer nothing is recorded.
  // Empty text and any text starting with "bad" are refused; for example, "bad request" yields the
  // error "refused", which the handler tests see as kMalformed, while "hello" becomes a message
  // holding the std::string "hello".
  auto read = [sizes](std::span<const std::uint8_t> bytes) -> base::expected<swarm::AnyMessage, std::string> {
    if (sizes) sizes->push_back(bytes.size());
    std::string text(bytes.begin(), bytes.end());
    if (text.empty() || text.starts_with("bad")) return base::unexpected(std::string("refused"));
    return swarm::AnyMessage(text);
  };
  // The same parser serves requests and responses, so a response starting with "bad" would be
  // refused too.
  config.read_request = read;
  config.read_response = read;
  return config;
}

// The span views the string's own storage with no copy, so it is valid only while `s` lives;
// play_remote keeps its `request` copy inside the coroutine frame, which outlives the write.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One handler on the listener side of TCP pairs; the test plays the remote.
struct HandlerBench {
  // The handler gets a shared read-only copy of the config and a fresh shared counter starting at
  // zero.
  explicit HandlerBench(Config config)
      : handler(std::make_shared<Handler>(std::make_shared<const Config>(config),
                                          std::make_shared<std::atomic<std::uint64_t>>(0))) {
    // The callback passed to attach does nothing; the bench never waits on it and instead polls
    // the handler in next_message.
    handler->attach({io.get_executor(), [] {}});
  }

  // The remote's end of a new inbound stream.
  std::unique_ptr<tcp::Stream> open_inbound() {
    // The local end is handed to the handler as if negotiated on "/test/1", and the test keeps the
    // other end to act as the remote peer.
    auto [remote, local] = testing::make_loopback_pair(io);
    handler->on_inbound_stream("/test/1", std::move(local));
    return std::move(remote);
  }

  // Runs the loop until a message to the member is ready (or `limit` passes).
  std::optional<swarm::AnyMessage> next_message(std::chrono::milliseconds limit = 3000ms) {
    // Queued actions are drained before the deadline is checked, so a message that is already
    // waiting is returned even when the limit has passed.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (auto action = handler->poll()) {
        if (auto* n = std::get_if<swarm::NotifyBehaviour>(&*action)) return std::move(n->message);
        others.push_back(std::move(*action));
      }
      // The loop runs in 5 ms slices, so a limit can be overshot by about one slice; a 200 ms
      // limit is roughly 40 slices.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // run_for leaves the context stopped once it runs out of work, and restart is required
      // before it can run again.
      io.restart();
      io.run_for(5ms);
    }
  }

  // This runs the loop for a fixed time without polling the handler, so that pending writes and
  // reads can complete.
  void run_for(std::chrono::milliseconds d) {
    io.restart();
    io.run_for(d);
  }

  // Writes `request` (and half-closes when asked), then reads to the end.
  struct Outcome {
    std::string received;
    bool failed = false;
  };
  // The coroutine is detached and holds `remote` by reference, so the caller must keep that stream
  // alive while the loop runs; the shared Outcome lets the result outlive the coroutine.
  std::shared_ptr<Outcome> play_remote(ByteStream& remote, std::string request, bool half_close) {
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(
        io,
        [&remote, request, half_close, outcome]() -> asio::awaitable<void> {
          // A truthy result from write_all ends the coroutine at once, without reading and without
          // setting `failed`.
          if (co_await remote.write_all(as_bytes(request))) co_return;
          // Without this half-close the handler never sees the end of the request, which the
          // time-out and limit cases rely on.
          if (half_close) co_await remote.shutdown_write();
          std::uint8_t buf[4096];
          for (;;) {
            ReadResult r = co_await remote.read_some(buf);
            // A read error sets `failed`, whereas a clean end of stream, a zero-byte read, leaves
            // it false.
            if (!r) {
              outcome->failed = true;
              co_return;
            }
            if (*r == 0) co_return;
            outcome->received.append(reinterpret_cast<char*>(buf), *r);
          }
        },
        asio::detached);
    return outcome;
  }

  // Members are destroyed in reverse order, so the handler goes before the io_context its streams
  // were built on.
  asio::io_context io;
  std::shared_ptr<Handler> handler;
  // Handler actions other than NotifyBehaviour are set aside here, so next_message can skip past
  // them.
  std::vector<swarm::HandlerAction> others;
};

TEST(RequestResponseHandler, AnswersAWholeRequestAfterTheRemoteHalfCloses) {
  HandlerBench bench(text_config());
  auto remote = bench.open_inbound();
  auto outcome = bench.play_remote(*remote, "hello", true);
  auto message = bench.next_message();
  ASSERT_TRUE(message);
  auto* inbound = message->get<InboundRequestMessage>();
  ASSERT_TRUE(inbound);
  EXPECT_EQ(*inbound->request.get<std::string>(), "hello");
  // The exchange is still open while the request is unanswered, so the handler reports that it
  // wants to stay alive.
  EXPECT_TRUE(bench.handler->keep_alive());

  ResponseChannel channel(inbound->slot);
  std::string answer = "world";
  // send takes the answer by reference; on failure it leaves the value with the caller, as the
  // time-out test shows.
  EXPECT_TRUE(channel.send(answer));
  auto sent = bench.next_message();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(sent->get<ResponseSentMessage>());
  EXPECT_EQ(sent->get<ResponseSentMessage>()->id, inbound->id);
  bench.run_for(50ms);
  EXPECT_EQ(outcome->received, "world");
  EXPECT_FALSE(outcome->failed);
  // Once the response has gone out and no exchange remains, keep_alive turns false.
  EXPECT_FALSE(bench.handler->keep_alive());
}

TEST(RequestResponseHandler, RequestsThatCannotBeServedGetNoAnswerAndAFailure) {
  struct Case {
    const char* rule;
    std::string request;
    bool half_close;
    RequestFailureKind kind;
  };
  // With a 16-byte limit, the third request (43 bytes, never half-closed) is cut to "bad" plus 13
  // 'x' and parsed at once, so it fails as malformed rather than timing out. Only "hello" without
  // a half-close waits out the 300 ms and fails with kTimeout.
  const Case cases[] = {
      {"unparsable", "bad request", true, RequestFailureKind::kMalformed},
      {"empty", "", true, RequestFailureKind::kMalformed},
      {"over the limit, cut there and never half-closed", "bad" + std::string(40, 'x'), false,
       RequestFailureKind::kMalformed},
      {"never half-closed", "hello", false, RequestFailureKind::kTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    std::vector<std::size_t> sizes;
    // Requests are read up to 16 bytes.
    HandlerBench bench(text_config(16, 300ms, 100, &sizes));
    auto remote = bench.open_inbound();
    auto outcome = bench.play_remote(*remote, c.request, c.half_close);
    auto message = bench.next_message();
    ASSERT_TRUE(message);
    auto* failure = message->get<InboundFailureMessage>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error.kind, c.kind);
    bench.run_for(50ms);
    // A failed request gets no bytes back, only the end of the stream.
    EXPECT_EQ(outcome->received, "");
    // This checks that the parser was never handed more than the limit, whatever the remote sent.
    for (auto n : sizes) EXPECT_LE(n, 16u);
  }
}

// The request is 16 'a' followed by a tail that starts with "bad". Because only the first 16 bytes
// are read, the parser sees valid text exactly once and never sees the tail.
TEST(RequestResponseHandler, AValidRequestCutAtTheLimitIsStillRead) {
  // Exactly the limit, then more bytes that are never read: what was read is
  // parsed and answered.
  std::vector<std::size_t> sizes;
  HandlerBench bench(text_config(16, 2000ms, 100, &sizes));
  auto remote = bench.open_inbound();
  auto outcome = bench.play_remote(*remote, std::string(16, 'a') + "bad tail never read", false);
  auto message = bench.next_message();
  ASSERT_TRUE(message);
  auto* inbound = message->get<InboundRequestMessage>();
  ASSERT_TRUE(inbound);
  EXPECT_EQ(*inbound->request.get<std::string>(), std::string(16, 'a'));
  EXPECT_EQ(sizes, std::vector<std::size_t>{16});
}

TEST(RequestResponseHandler, TheResponseChannelFailsOnceNothingWaits) {
  // The 200 ms time-out lets the exchange expire while the test still holds an open channel.
  HandlerBench bench(text_config(1024, 200ms));
  auto remote = bench.open_inbound();
  auto outcome = bench.play_remote(*remote, "hello", true);
  auto message = bench.next_message();
  ASSERT_TRUE(message && message->get<InboundRequestMessage>());
  ResponseChannel channel(message->get<InboundRequestMessage>()->slot);
  EXPECT_TRUE(channel.is_open());
  auto failure = bench.next_message();  // the 200 ms time-out
  ASSERT_TRUE(failure && failure->get<InboundFailureMessage>());
  EXPECT_EQ(failure->get<InboundFailureMessage>()->error.kind, RequestFailureKind::kTimeout);
  // The time-out closes the slot, so a channel built before it reports closed afterwards.
  EXPECT_FALSE(channel.is_open());
  std::string late = "late";
  EXPECT_FALSE(channel.send(late));
  EXPECT_EQ(late, "late");  // handed back
  bench.run_for(50ms);
  EXPECT_EQ(outcome->received, "");
}

TEST(RequestResponseHandler, DroppingTheChannelUnansweredEndsTheExchange) {
  HandlerBench bench(text_config());
  auto remote = bench.open_inbound();
  bench.play_remote(*remote, "hello", true);
  auto message = bench.next_message();
  ASSERT_TRUE(message && message->get<InboundRequestMessage>());
  { ResponseChannel dropped(message->get<InboundRequestMessage>()->slot); }
  message->get<InboundRequestMessage>()->slot.reset();
  auto failure = bench.next_message();
  ASSERT_TRUE(failure && failure->get<InboundFailureMessage>());
  EXPECT_EQ(failure->get<InboundFailureMessage>()->error.kind, RequestFailureKind::kResponseOmission);
}

TEST(RequestResponseHandler, AStreamBeyondTheLimitIsResetWithoutAMessage) {
  // The stream cap of 2 means the third inbound stream is not counted as an exchange.
  HandlerBench bench(text_config(1024, 2000ms, 2));
  auto first = bench.open_inbound();
  auto second = bench.open_inbound();
  auto third = bench.open_inbound();
  EXPECT_EQ(bench.handler->running_exchanges(), 2u);
  auto third_outcome = bench.play_remote(*third, "hello", true);
  auto first_outcome = bench.play_remote(*first, "one", true);
  auto message = bench.next_message();
  ASSERT_TRUE(message && message->get<InboundRequestMessage>());
  EXPECT_EQ(*message->get<InboundRequestMessage>()->request.get<std::string>(), "one");
  // The 200 ms wait is shorter than the 2000 ms time-out, so the idle second stream stays silent
  // as well, and anything about the third stream would have shown up here.
  EXPECT_FALSE(bench.next_message(200ms));  // nothing about the third stream
  EXPECT_EQ(third_outcome->received, "");
}

TEST(RequestResponseHandler, OutboundRequestGoesOutOnItsOwnStreamAndItsResponseComesBack) {
  HandlerBench bench(text_config());
  // The handler does not write at once; it first asks, through poll, for an outbound stream on the
  // configured protocols.
  bench.handler->on_behaviour_message(OutboundRequestMessage{RequestId{7}, "ping"});
  auto action = bench.handler->poll();
  ASSERT_TRUE(action);
  auto* open = std::get_if<swarm::OpenOutboundStream>(&*action);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->protocols, std::vector<std::string>{"/test/1"});
  auto [local, remote] = testing::make_loopback_pair(bench.io);
  // The info taken from the OpenOutboundStream action goes back with the new stream, so the
  // handler can tie the stream to request 7.
  bench.handler->on_outbound_stream("/test/1", std::move(local), std::move(open->info));

  // The remote reads the whole request, then answers and half-closes.
  auto seen = std::make_shared<std::string>();
  asio::co_spawn(
      bench.io,
      [&remote = *remote, seen]() -> asio::awaitable<void> {
        // read_to_end_within finishes only at end of stream, so seeing "ping" shows the handler
        // wrote the request and then half-closed.
        auto read = co_await read_to_end_within(remote, 1024);
        if (read) seen->assign(read->bytes.begin(), read->bytes.end());
        co_await remote.write_all(as_bytes("pong"));
        co_await remote.shutdown_write();
      },
      asio::detached);
  auto message = bench.next_message();
  ASSERT_TRUE(message);
  auto* response = message->get<ResponseMessage>();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->id, RequestId{7});
  EXPECT_EQ(*response->response.get<std::string>(), "pong");
  EXPECT_EQ(*seen, "ping");
}

TEST(RequestResponseHandler, AClosedConnectionEndsItsExchangesSilently) {
  HandlerBench bench(text_config());
  auto remote = bench.open_inbound();
  bench.play_remote(*remote, "hello", true);
  auto message = bench.next_message();
  ASSERT_TRUE(message && message->get<InboundRequestMessage>());
  ResponseChannel channel(message->get<InboundRequestMessage>()->slot);
  // Closing the connection ends the open exchange without sending a failure message to the member,
  // unlike a time-out.
  bench.handler->on_connection_closed();
  bench.run_for(50ms);
  EXPECT_FALSE(channel.is_open());
  EXPECT_FALSE(bench.next_message(100ms));
}

// --- The member's bookkeeping ---

Multiaddr addr(const char* text) { return *Multiaddr::parse(text); }

// The local address is always the same, and only the peer, connection id, endpoint role and remote
// address vary between calls.
swarm::ConnectionEstablished established(const PeerId& peer, std::uint64_t id, Endpoint endpoint, const char* remote) {
  return {peer, swarm::ConnectionId{id}, endpoint, addr("/ip4/127.0.0.1/tcp/1"), addr(remote), 1};
}

// Peer p has dialer connections to .1 and .9, a listener connection from .2, and a cached .9,
// while q's connection must not appear. Listener connections are skipped, and the duplicate .9 is
// kept once from connection 4 and once from the cache.
TEST(RequestResponse, DialAddressesAreDialledConnectionsThenCachedOnes) {
  Behaviour member(text_config());
  const PeerId p = peer_from_seed(1), q = peer_from_seed(2);
  member.add_address(p, addr("/ip4/10.0.0.9/tcp/9"));
  member.on_swarm_event(established(p, 1, Endpoint::kDialer, "/ip4/10.0.0.1/tcp/1"));
  member.on_swarm_event(established(p, 2, Endpoint::kListener, "/ip4/10.0.0.2/tcp/2"));
  member.on_swarm_event(established(q, 3, Endpoint::kDialer, "/ip4/10.0.0.3/tcp/3"));
  member.on_swarm_event(established(p, 4, Endpoint::kDialer, "/ip4/10.0.0.9/tcp/9"));

  auto for_p = member.handle_pending_outbound_connection(swarm::ConnectionId{9}, p, {}, Endpoint::kDialer);
  EXPECT_EQ(for_p.value(),
            (std::vector<Multiaddr>{addr("/ip4/10.0.0.1/tcp/1"), addr("/ip4/10.0.0.9/tcp/9"),
                                    addr("/ip4/10.0.0.9/tcp/9")}));
  // With no peer, there is nothing to look up and the list is empty.
  auto no_peer = member.handle_pending_outbound_connection(swarm::ConnectionId{9}, std::nullopt, {}, Endpoint::kDialer);
  EXPECT_TRUE(no_peer.value().empty());

  member.on_swarm_event(
      swarm::ConnectionClosed{p, swarm::ConnectionId{1}, Endpoint::kDialer, addr("/ip4/10.0.0.1/tcp/1"), 2, {}});
  auto after = member.handle_pending_outbound_connection(swarm::ConnectionId{9}, p, {}, Endpoint::kDialer);
  // Closing connection 1 removes its .1 address, leaving the two .9 entries.
  EXPECT_EQ(after.value().size(), 2u);
}

TEST(RequestResponse, ARequestWithoutConnectionDialsThenGoesToTheNewConnection) {
  Behaviour member(text_config());
  const PeerId p = peer_from_seed(1);
  auto id = member.send_request(p, "ping");
  // The request waits for a connection: poll yields exactly one DialPeer and then nothing more
  // until the connection exists.
  auto dial = member.poll([] {});
  ASSERT_TRUE(dial && std::holds_alternative<swarm::DialPeer>(*dial));
  EXPECT_EQ(std::get<swarm::DialPeer>(*dial).peer, p);
  EXPECT_FALSE(member.poll([] {}));

  // The new connection takes the queued request, which goes to connection 5 with the id that
  // send_request returned.
  member.on_swarm_event(established(p, 5, Endpoint::kDialer, "/ip4/10.0.0.1/tcp/1"));
  auto notify = member.poll([] {});
  ASSERT_TRUE(notify && std::holds_alternative<swarm::NotifyHandler>(*notify));
  auto& n = std::get<swarm::NotifyHandler>(*notify);
  EXPECT_EQ(n.connection, swarm::ConnectionId{5});
  ASSERT_TRUE(n.message.get<OutboundRequestMessage>());
  EXPECT_EQ(n.message.get<OutboundRequestMessage>()->id, id);
  EXPECT_EQ(n.message.get<OutboundRequestMessage>()->bytes, "ping");
}

TEST(RequestResponse, AFailedDialFailsTheWaitingRequests) {
  Behaviour member(text_config());
  const PeerId p = peer_from_seed(1);
  auto a = member.send_request(p, "1");
  auto b = member.send_request(p, "2");
  // Two requests to the same unconnected peer share a single dial.
  member.poll([] {});  // the one dial
  EXPECT_FALSE(member.poll([] {}));
  member.on_swarm_event(
      swarm::OutgoingConnectionError{swarm::ConnectionId{3}, p, std::make_error_code(std::errc::connection_refused)});
  std::vector<RequestId> failed;
  // The dial error fails every request waiting for p, in the order they were sent, and poll_event
  // returns empty once all are reported.
  while (auto event = member.poll_event([] {})) {
    auto* f = std::get_if<OutboundFailure>(&*event);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->error.kind, RequestFailureKind::kDialFailure);
    failed.push_back(f->id);
  }
  EXPECT_EQ(failed, (std::vector<RequestId>{a, b}));
}

TEST(RequestResponse, AClosedConnectionFailsWhatIsUnansweredOnItAndIgnoresLateMessages) {
  asio::io_context io;
  Behaviour member(text_config());
  const PeerId p = peer_from_seed(1);
  member.on_swarm_event(established(p, 1, Endpoint::kListener, "/ip4/10.0.0.1/tcp/1"));
  auto out = member.send_request(p, "ping");
  // The outbound request goes straight to the existing connection 1; this poll only drains that
  // NotifyHandler.
  member.poll([] {});
  // The slots need only an executor; the local io_context is never run.
  auto answered_slot = std::make_shared<ResponseSlot>(io.get_executor());
  auto open_slot = std::make_shared<ResponseSlot>(io.get_executor());
  member.on_connection_handler_event(p, swarm::ConnectionId{1},
                                     InboundRequestMessage{RequestId{100}, std::string("a"), answered_slot});
  member.on_connection_handler_event(p, swarm::ConnectionId{1},
                                     InboundRequestMessage{RequestId{101}, std::string("b"), open_slot});
  member.on_connection_handler_event(p, swarm::ConnectionId{1}, ResponseSentMessage{RequestId{100}});
  std::vector<std::string> seen;
  // Each event is turned into a line of text, so the whole order can be compared in one check.
  auto drain = [&] {
    while (auto event = member.poll_event([] {})) {
      std::visit(
          [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, InboundRequest>) seen.push_back("request " + std::to_string(e.id.value));
            if constexpr (std::is_same_v<E, ResponseSent>) seen.push_back("sent " + std::to_string(e.id.value));
            if constexpr (std::is_same_v<E, InboundFailure>)
              seen.push_back("inbound failure " + std::to_string(e.id.value));
            if constexpr (std::is_same_v<E, OutboundFailure>)
              seen.push_back("outbound failure " + std::to_string(e.id.value));
            if constexpr (std::is_same_v<E, Response>) seen.push_back("response " + std::to_string(e.id.value));
          },
          *event);
    }
  };
  drain();
  member.on_swarm_event(
      swarm::ConnectionClosed{p, swarm::ConnectionId{1}, Endpoint::kListener, addr("/ip4/10.0.0.1/tcp/1"), 0, {}});
  // This response arrives after the close had already failed request `out`, so it produces no
  // event.
  member.on_connection_handler_event(p, swarm::ConnectionId{1}, ResponseMessage{out, std::string("late")});
  drain();
  // Request 100 was answered before the close and is not failed. The close reports the outbound
  // failure before the unanswered inbound request 101.
  EXPECT_EQ(seen, (std::vector<std::string>{"request 100", "request 101", "sent 100",
                                            "outbound failure " + std::to_string(out.value), "inbound failure 101"}));
}

}  // namespace
}  // namespace orvik::net::request_response
