#include "net/tcp/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "support/loopback_pair.h"

namespace orvik::net::tcp {
namespace {

using testing::make_loopback_pair;
using testing::run_to_end;

asio::awaitable<std::string> read_to_end(ByteStream& s) {
  std::string out;
  std::vector<std::uint8_t> buf(7);
  for (;;) {
    auto r = co_await s.read_some(buf);
    if (!r || *r == 0) break;
    out.append(buf.begin(), buf.begin() + static_cast<long>(*r));
  }
  co_return out;
}

TEST(TcpStream, CarriesBytesBothWaysAndHalfCloseReadsAsEndOfStream) {
  asio::io_context io;
  auto [a, b] = make_loopback_pair(io);
  auto result = run_to_end(io, [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    const std::string hello = "hello over loopback";
    const std::string reply = "and back again";
    EXPECT_FALSE(co_await a->write_all({reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()}));
    EXPECT_FALSE(co_await a->shutdown_write());
    std::string got_b = co_await read_to_end(*b);
    // b can still write after a's half-close.
    EXPECT_FALSE(co_await b->write_all({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}));
    EXPECT_FALSE(co_await b->shutdown_write());
    std::string got_a = co_await read_to_end(*a);
    co_return std::pair{got_b, got_a};
  }());
  EXPECT_EQ(result.first, "hello over loopback");
  EXPECT_EQ(result.second, "and back again");
}

TEST(TcpStream, ReadAfterPeerAbortFailsOrEnds) {
  asio::io_context io;
  auto [a, b] = make_loopback_pair(io);
  b->abort();
  auto r = run_to_end(io, [&]() -> asio::awaitable<ReadResult> {
    std::vector<std::uint8_t> buf(4);
    co_return co_await a->read_some(buf);
  }());
  EXPECT_EQ(r.value_or(0), 0u);
}

// Reads that always find data waiting are answered without a trip through the
// io_context, but not for ever: a timer on the same thread still runs while a
// peer floods the connection.
TEST(TcpStream, APeerThatNeverStopsSendingLeavesTimersOnTheThreadTheirTurn) {
  asio::io_context io;
  asio::io_context writer_io;
  asio::ip::tcp::acceptor acceptor(writer_io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ip::tcp::socket writer(writer_io);
  writer.connect(acceptor.local_endpoint());
  Stream reader(acceptor.accept(io));
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> written{0};
  std::thread flood([&] {
    std::vector<std::uint8_t> chunk(16 * 1024, 0x5a);
    std::error_code ec;
    while (!stop && !ec) written += asio::write(writer, asio::buffer(chunk), ec);
  });
  while (written < 64 * 1024) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool fired = false;
  asio::steady_timer timer(io, std::chrono::milliseconds(20));
  timer.async_wait([&](std::error_code) { fired = true; });
  // A hundred times the timer's delay: the reader gives up and the test fails.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const auto [read, fired_while_reading] =
      run_to_end(io, [&]() -> asio::awaitable<std::pair<std::size_t, bool>> {
        // Tiny reads, always filled: the reader never catches up with the
        // writer and keeps trying at once.
        std::vector<std::uint8_t> buf(16);
        std::size_t total = 0;
        while (!fired && std::chrono::steady_clock::now() < give_up) {
          auto r = co_await reader.read_some(buf);
          if (!r || *r == 0) break;
          total += *r;
        }
        co_return std::pair{total, fired};
      }());
  stop = true;
  reader.abort();
  flood.join();
  EXPECT_TRUE(fired_while_reading) << "read " << read << " bytes without letting the timer run";
  EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace orvik::net::tcp
