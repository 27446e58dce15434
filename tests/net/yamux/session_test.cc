// Yamux sessions over real loopback TCP: streams as ByteStreams.
#include "net/yamux/session.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <string>
#include <vector>

#include "net/runtime/deadline.h"
#include "support/loopback_pair.h"

namespace orvik::net::yamux {
namespace {

using testing::make_loopback_pair;
using testing::run_to_end;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  // i * 31 alone repeats every 256 bytes; the i >> 11 term shifts it every 2048 bytes, so i = 0
  // gives seed and i = 2048 gives seed + 1, and a chunk delivered at the wrong offset does not
  // compare equal.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 11));
  return b;
}

struct ReadAll {
  std::error_code error;
  Bytes data;
};

asio::awaitable<ReadAll> read_to_end(ByteStream& s) {
  ReadAll out;
  Bytes buf(10000);
  for (;;) {
    auto r = co_await s.read_some(buf);
    // An error ends the loop but keeps the bytes read before it, so callers can check both.
    if (!r) {
      out.error = r.error();
      break;
    }
    if (*r == 0) break;
    out.data.insert(out.data.end(), buf.begin(), buf.begin() + static_cast<long>(*r));
  }
  co_return out;
}

struct SessionPair {
  std::shared_ptr<Session> client, server;
};

SessionPair make_sessions(asio::io_context& io) {
  auto [a, b] = make_loopback_pair(io);
  return {Session::start(std::move(a), Role::kClient),
          Session::start(std::move(b), Role::kServer)};
}

// Writes `out`, half-closes, and reads the peer's whole answer.
asio::awaitable<ReadAll> exchange(ByteStream& s, Bytes out) {
  using namespace asio::experimental::awaitable_operators;
  auto writer = [&]() -> asio::awaitable<std::error_code> {
    if (auto ec = co_await s.write_all(out)) co_return ec;
    co_return co_await s.shutdown_write();
  };
  // Reading while writing keeps the peer's window draining; if both ends wrote everything before
  // reading, large transfers could stall once both windows filled.
  auto [write_error, got] = co_await (writer() && read_to_end(s));
  EXPECT_FALSE(write_error) << write_error.message();
  co_return got;
}

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(YamuxSession, StreamsOpenFromEitherSideCarryBytesBothWaysWithHalfClose) {
  asio::io_context io;
  auto [client, server] = make_sessions(io);
  run_to_end(io, [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    // Client opens, server accepts; then the other way round.
    for (auto [opener, acceptor] : {std::pair{client, server}, std::pair{server, client}}) {
      auto opened = opener->open_stream();
      EXPECT_TRUE(opened.has_value());
      auto accepted = co_await acceptor->accept_stream();
      EXPECT_TRUE(accepted.has_value());
      // Returns early so the stream pointers are never dereferenced when opening or accepting
      // failed.
      if (!opened || !accepted) co_return;
      auto [at_opener, at_acceptor] =
          co_await (exchange(**opened, to_bytes("question")) && exchange(**accepted, to_bytes("ans")));
      EXPECT_EQ(to_string(at_opener.data), "ans");
      EXPECT_EQ(to_string(at_acceptor.data), "question");
      EXPECT_FALSE(at_opener.error);
      EXPECT_FALSE(at_acceptor.error);
    }
    client->close();
    // The server's session ends once the client closes.
    co_await server->wait_closed();
  }());
}

// Many streams at once, each larger than the 256 KiB window, both ways: the
// windows must be granted back or everything stalls; bytes must arrive intact
// and on their own stream.
TEST(YamuxSession, ManyConcurrentStreamsMoveMoreThanTheWindowIntact) {
  asio::io_context io;
  auto [client, server] = make_sessions(io);
  constexpr int kStreams = 40;
  // 600 KiB per stream is more than twice the 256 KiB window, so each direction needs several
  // window grants.
  constexpr std::size_t kSize = 600 * 1024;
  int finished = 0;
  auto serve = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kStreams; ++i) {
      auto accepted = co_await server->accept_stream();
      EXPECT_TRUE(accepted.has_value());
      if (!accepted) co_return;
      // Each accepted stream gets its own coroutine so the streams progress concurrently; the
      // stream is moved into the capture so it lives as long as the coroutine.
      asio::co_spawn(io, [s = std::move(*accepted)]() mutable -> asio::awaitable<void> {
        // Echo the request back reversed, after the client's half-close.
        auto got = co_await read_to_end(*s);
        EXPECT_FALSE(got.error);
        Bytes reply(got.data.rbegin(), got.data.rend());
        EXPECT_FALSE(co_await s->write_all(reply));
        EXPECT_FALSE(co_await s->shutdown_write());
      }, asio::detached);
    }
  };
  auto ask = [&](int i) -> asio::awaitable<void> {
    auto opened = client->open_stream();
    EXPECT_TRUE(opened.has_value());
    if (!opened) co_return;
    const Bytes request = pattern(kSize, static_cast<std::uint8_t>(i));
    auto got = co_await exchange(**opened, request);
    EXPECT_EQ(got.data, Bytes(request.rbegin(), request.rend())) << "stream " << i;
    // The last stream to finish closes the client session; until then both sessions stay open.
    if (++finished == kStreams) client->close();
  };
  asio::co_spawn(io, serve(), asio::detached);
  for (int i = 0; i < kStreams; ++i) asio::co_spawn(io, ask(i), asio::detached);
  io.run();
  EXPECT_EQ(finished, kStreams);
}

TEST(YamuxSession, ResetReachesThePeerAndLeavesOtherStreamsWorking) {
  asio::io_context io;
  auto [client, server] = make_sessions(io);
  run_to_end(io, [&]() -> asio::awaitable<void> {
    auto doomed = client->open_stream();
    auto fine = client->open_stream();
    auto doomed_in = co_await server->accept_stream();
    auto fine_in = co_await server->accept_stream();
    if (!doomed || !fine || !doomed_in || !fine_in) {
      ADD_FAILURE() << "streams not opened";
      co_return;
    }
    EXPECT_FALSE(co_await (*doomed)->write_all(to_bytes("partial")));
    (*doomed)->abort();
    auto got = co_await read_to_end(**doomed_in);
    EXPECT_EQ(got.error, Error::kStreamReset);
    auto write_after = co_await (*doomed_in)->write_all(to_bytes("x"));
    EXPECT_EQ(write_after, Error::kStreamReset);

    // The stream opened alongside the reset one still carries data and its half-close.
    EXPECT_FALSE(co_await (*fine)->write_all(to_bytes("still here")));
    EXPECT_FALSE(co_await (*fine)->shutdown_write());
    EXPECT_EQ(to_string((co_await read_to_end(**fine_in)).data), "still here");
    client->close();
    co_await server->wait_closed();
  }());
}

TEST(YamuxSession, ClosingTheSessionFailsItsStreamsAndPendingAccepts) {
  asio::io_context io;
  auto [client, server] = make_sessions(io);
  run_to_end(io, [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto opened = client->open_stream();
    auto accepted = co_await server->accept_stream();
    if (!opened || !accepted) {
      ADD_FAILURE() << "stream not opened";
      co_return;
    }
    EXPECT_FALSE(co_await (*opened)->write_all(to_bytes("unread")));
    auto closer = [&]() -> asio::awaitable<void> {
      client->close();
      co_await client->wait_closed();
    };
    // The server waits for another stream while the client goes away.
    auto next = co_await (server->accept_stream() && closer());
    EXPECT_FALSE(next.has_value());
    co_await server->wait_closed();
    EXPECT_TRUE(server->closed());
    Bytes buf(16);
    auto r = co_await (*accepted)->read_some(buf);
    // The earlier "unread" bytes are dropped once the session is closed.
    EXPECT_FALSE(r.has_value()) << "buffered data must not be read after the connection closed";
    EXPECT_FALSE(client->open_stream().has_value());
  }());
}

// A raw TCP peer speaking frames by hand: ping is answered; a malformed frame
// gets GoAway(protocol error) and the connection is closed.
TEST(YamuxSession, AnswersPingsAndClosesOnProtocolErrors) {
  asio::io_context io;
  auto [raw, transport] = make_loopback_pair(io);
  auto server = Session::start(std::move(transport), Role::kServer);
  // Reads until n bytes arrive or the stream ends or fails, so it may return fewer than n.
  auto read_exact = [&](std::size_t n) -> asio::awaitable<Bytes> {
    Bytes out;
    Bytes buf(n);
    while (out.size() < n) {
      // The buffer is trimmed to what is still missing, so bytes belonging to a later frame are
      // left unread.
      auto r = co_await raw->read_some(std::span(buf).first(n - out.size()));
      if (!r || *r == 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(*r));
    }
    co_return out;
  };
  run_to_end(io, [&]() -> asio::awaitable<void> {
    const auto ping = encode_header({FrameType::kPing, kFlagSyn, 0, 0x1234});
    EXPECT_FALSE(co_await raw->write_all(ping));
    const Bytes pong = co_await read_exact(kHeaderSize);
    const auto expected = encode_header({FrameType::kPing, kFlagAck, 0, 0x1234});
    EXPECT_EQ(pong, Bytes(expected.begin(), expected.end()));

    // Data frames need a stream id, so id 0 is a protocol error.
    const auto bad = encode_header({FrameType::kData, 0, 0, 0});  // data on stream 0
    EXPECT_FALSE(co_await raw->write_all(bad));
    const Bytes go_away = co_await read_exact(kHeaderSize);
    const auto want = encode_header({FrameType::kGoAway, 0, 0, kGoAwayProtocolError});
    EXPECT_EQ(go_away, Bytes(want.begin(), want.end()));
    // wait_closed reports the reason the session ended.
    EXPECT_EQ(co_await server->wait_closed(), Error::kProtocolError);
    Bytes buf(1);
    auto end = co_await raw->read_some(buf);
    // value_or(0) treats a read error the same as end of stream, so either proves the connection
    // is gone.
    EXPECT_EQ(end.value_or(0), 0u) << "the transport is closed after the GoAway";
  }());
}

// A deadline around a waiting read cancels it; the stream still works.
TEST(YamuxSession, CancelledReadEndsAndLeavesTheStreamUsable) {
  asio::io_context io;
  auto [client, server] = make_sessions(io);
  run_to_end(io, [&]() -> asio::awaitable<void> {
    auto opened = client->open_stream();
    auto accepted = co_await server->accept_stream();
    if (!opened || !accepted) {
      ADD_FAILURE() << "stream not opened";
      co_return;
    }
    Bytes buf(8);
    // The deadline cancels the read after 20 ms, with nothing written yet, so it returns no value.
    auto timed_out = co_await with_deadline((*accepted)->read_some(buf), std::chrono::milliseconds(20));
    EXPECT_FALSE(timed_out.has_value());
    EXPECT_FALSE(co_await (*opened)->write_all(to_bytes("late")));
    auto r = co_await (*accepted)->read_some(buf);
    // Bytes written after the cancellation arrive on the next read, so the cancelled read neither
    // broke the stream nor lost the data.
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(r.value_or(0))), "late");
    client->close();
    co_await server->wait_closed();
  }());
}

}  // namespace
}  // namespace orvik::net::yamux
