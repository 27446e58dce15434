// The block protocol member end to end on one connection's handler over
// loopback TCP: what a remote writes reaches the owner as a BlockRequest, the
// engine's answer goes back byte for byte, and oversized or unparsable
// requests get no answer but a failure event.
#include "p2p/file_transfer.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "net/core/identity.h"
#include "net/request_response/handler.h"
#include "support/loopback_pair.h"
#include "support/seeded_identity.h"
#include "support/stream_test_support.h"

namespace orvik::p2p {
namespace {

using namespace std::chrono_literals;

// Shared between the test and the coroutine spawned by exchange, so it outlives whichever of them
// finishes first. received holds whatever the remote end read before end of stream or an error,
// and done becomes true only after that read returns.
struct Remote {
  std::string received;
  bool done = false;
};

// Gives one FileTransfer member a single inbound connection, id 1, from the peer seeded with 7,
// plus that connection's handler. No threads run io, so the handler makes progress only while
// next_event or run_until drives the io_context.
struct Bench {
  Bench() {
    peer = peer_from_seed(7);
    auto local = *net::Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
    // The member is told the connection is established before it is asked for a handler for the
    // same connection id 1, which every later handler event also uses.
    member.on_swarm_event(net::swarm::ConnectionEstablished{peer, net::swarm::ConnectionId{1}, net::Endpoint::kListener,
                                                            local, local, 1});
    auto made = member.handle_established_inbound_connection(net::swarm::ConnectionId{1}, peer, local, local);
    handler = made.value();
    handler->attach({io.get_executor(), [] {}});
    EXPECT_EQ(handler->inbound_protocols(), std::vector<std::string>{"/orvik/file-transfer/1.0.0"});
  }

  // Each call makes a fresh loopback pair, gives one end to the handler as an inbound
  // file-transfer stream, and spawns a writer and reader on the other end. It returns at once, and
  // nothing is written until the io_context runs.
  std::shared_ptr<Remote> exchange(std::string request, bool half_close = true) {
    auto [remote, ours] = testing::make_loopback_pair(io);
    handler->on_inbound_stream(std::string(FILE_TRANSFER_PROTOCOL), std::move(ours));
    auto outcome = std::make_shared<Remote>();
    asio::co_spawn(
        io,
        [s = std::shared_ptr<net::ByteStream>(std::move(remote)), request, half_close, outcome]() -> asio::awaitable<void> {
          co_await s->write_all({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()});
          // Without this half-close the handler never sees the end of the request, so the "never
          // half-closed" case ends in a timeout instead of a parse result.
          if (half_close) co_await s->shutdown_write();
          // What arrived before the end or an error (a request without an
          // answer is dropped).
          outcome->received = co_await net::testing::read_to_end(*s);
          outcome->done = true;
        },
        asio::detached);
    return outcome;
  }

  // Moves handler messages to the member and returns its next event.
  std::optional<FileTransferEvent> next_event(std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Only NotifyBehaviour actions are forwarded, always as connection 1 of this peer, and any
      // other handler action is dropped. The member is polled only after the handler has been
      // drained, so an event caused by a just-forwarded message shows up in the same round.
      while (auto action = handler->poll())
        if (auto* n = std::get_if<net::swarm::NotifyBehaviour>(&*action))
          member.on_connection_handler_event(peer, net::swarm::ConnectionId{1}, std::move(n->message));
      if (auto event = member.poll_event([] {})) return event;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // A run that runs out of work leaves the io_context stopped, and a later run_for would then
      // return at once. restart clears that state before each 5 ms slice.
      io.restart();
      io.run_for(5ms);
    }
  }

  void run_until(const std::shared_ptr<Remote>& remote) {
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!remote->done && std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_for(5ms);
    }
  }

  asio::io_context io;
  net::PeerId peer;
  // 500 ms is how long an inbound request may stay unanswered before the member reports a timeout
  // failure. The third test waits for exactly that.
  FileTransfer member{file_transfer_config(500ms)};
  net::swarm::ConnectionHandlerPtr handler;
};

TEST(FileTransfer, ARequestIsAnsweredWithTheEnginesBlockByteForByte) {
  Bench bench;
  auto remote = bench.exchange("{\"block_index\":3,\"file_hash\":\"abc\"}\n");
  auto event = bench.next_event();
  ASSERT_TRUE(event);
  auto* inbound = std::get_if<FileTransferInboundRequest>(&*event);
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->request, (BlockRequest{"abc", 3}));
  EXPECT_EQ(inbound->peer, bench.peer);

  // An empty result means the member took the response; a response that could not be delivered is
  // handed back, as the last test shows.
  EXPECT_FALSE(FileTransfer::send_response(std::move(inbound->channel), BlockResponse{std::vector<std::uint8_t>(65536, 0)}));
  auto sent = bench.next_event();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<FileTransferResponseSent>(*sent));
  bench.run_until(remote);
  std::string expected;
  BlockResponse::serialize(BlockResponse{std::vector<std::uint8_t>(65536, 0)}, expected);
  // The response serializes as {"data":[...]}, so 9 characters for the opening part, 65536 zeros,
  // 65535 commas and 2 closing characters give 131082.
  EXPECT_EQ(remote->received.size(), 131082u);
  EXPECT_EQ(remote->received, expected);
}

TEST(FileTransfer, UnservableRequestsGetNoAnswerAndOthersAreStillServed) {
  struct Case {
    const char* rule;
    std::string request;
    bool half_close;
    net::request_response::RequestFailureKind kind;
  };
  // The file_hash alone is MAX_BLOCK_REQUEST_BYTES long, so the surrounding JSON pushes the whole
  // request past the limit.
  std::string big = R"({"file_hash":")" + std::string(MAX_BLOCK_REQUEST_BYTES, 'a') + R"(","block_index":1})";
  const Case cases[] = {
      {"over 1 MiB", big, true, net::request_response::RequestFailureKind::kMalformed},
      {"unparsable", R"({"file_hash":"x"})", true, net::request_response::RequestFailureKind::kMalformed},
      {"never half-closed", R"({"file_hash":"x","block_index":1})", false,
       net::request_response::RequestFailureKind::kTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    Bench bench;
    auto bad = bench.exchange(c.request, c.half_close);
    // The good request uses the array form, which must parse to file_hash "ok" while the bad
    // stream on the same handler fails.
    auto good = bench.exchange(R"(["ok",1])");
    bool served = false, failed = false;
    // The failure of the bad stream and the ResponseSent of the good one may come in either order,
    // so the loop waits for both and ignores any other event. If next_event gives up after its
    // limit, the ASSERT ends the case.
    while (!(served && failed)) {
      auto event = bench.next_event();
      ASSERT_TRUE(event);
      if (auto* in = std::get_if<FileTransferInboundRequest>(&*event)) {
        EXPECT_EQ(in->request.file_hash, "ok");
        EXPECT_FALSE(FileTransfer::send_response(std::move(in->channel), BlockResponse{{1, 2}}));
      } else if (auto* f = std::get_if<FileTransferInboundFailure>(&*event)) {
        EXPECT_EQ(f->error.kind, c.kind);
        failed = true;
      } else if (std::holds_alternative<FileTransferResponseSent>(*event)) {
        served = true;
      }
    }
    bench.run_until(good);
    bench.run_until(bad);
    EXPECT_EQ(good->received, R"({"data":[1,2]})");
    EXPECT_EQ(bad->received, "");
  }
}

// Only the failure event shows that the 500 ms passed. After it, send_response returns the
// response that was given to it instead of sending it.
TEST(FileTransfer, AnAnswerAfterTheTimeOutIsHandedBack) {
  Bench bench;
  bench.exchange(R"(["x",1])");
  auto event = bench.next_event();
  ASSERT_TRUE(event && std::holds_alternative<FileTransferInboundRequest>(*event));
  auto failure = bench.next_event();  // 500 ms later
  ASSERT_TRUE(failure && std::holds_alternative<FileTransferInboundFailure>(*failure));
  auto back = FileTransfer::send_response(std::move(std::get<FileTransferInboundRequest>(*event).channel),
                                          BlockResponse{{9}});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, std::vector<std::uint8_t>{9});
}

}  // namespace
}  // namespace orvik::p2p
