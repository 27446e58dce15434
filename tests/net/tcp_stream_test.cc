/*
 * Checks the TCP ByteStream over a loopback pair of connected streams. Bytes written on one end
 * arrive at the other. A write half-close shows up to the reader as a zero-byte read while the
 * opposite direction keeps working. A read after the peer aborts yields no data. Each test drives
 * a single coroutine to completion on one io_context through run_to_end.
 */
#include "net/tcp_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_pair.h"

namespace orvik::net {
namespace {

using testing::make_loopback_pair;
using testing::run_to_end;

asio::awaitable<std::string> read_to_end(ByteStream& s) {
  std::string out;
  std::vector<std::uint8_t> buf(7);
  for (;;) {
    auto r = co_await s.read_some(buf);
    // A failed read and a zero-byte read both end the loop; the zero-byte read is how the peer's
    // half-close appears, so bytes gathered before either are kept and returned.
    if (r.error || r.bytes == 0) break;
    out.append(buf.begin(), buf.begin() + static_cast<long>(r.bytes));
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
  // Only the byte count is checked, not the error, so the test passes whether the read after the
  // peer's abort fails or reports end of stream; in both cases no data must come back.
  EXPECT_EQ(r.bytes, 0u);
}

}  // namespace
}  // namespace orvik::net
