#include "net/tcp_stream.h"

#include <limits>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace orvik::net {

namespace {
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Hands the whole rest of the buffer to each send. Asio's own rule stops every
// send at 64 KiB, and each such piece may leave a sub-segment tail that Nagle's
// algorithm then holds back until the peer's delayed ACK: one send per write
// leaves at most one small segment.
std::size_t whole_rest(const std::error_code& ec, std::size_t) {
  return ec ? 0 : std::numeric_limits<int>::max();
}
}  // namespace

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

asio::any_io_executor TcpStream::executor() { return socket_.get_executor(); }

asio::awaitable<ReadResult> TcpStream::read_some(std::span<std::uint8_t> buffer) {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kAsTuple);
  if (ec == asio::error::eof) co_return ReadResult{};
  co_return ReadResult{ec, n};
}

asio::awaitable<std::error_code> TcpStream::write_all(std::span<const std::uint8_t> data) {
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), whole_rest, kAsTuple);
  co_return ec;
}

asio::awaitable<std::error_code> TcpStream::shutdown_write() {
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  co_return ec;
}

void TcpStream::abort() {
  std::error_code ignored;
  socket_.close(ignored);
}

asio::ip::tcp::endpoint TcpStream::local_endpoint() const {
  std::error_code ignored;
  return socket_.local_endpoint(ignored);
}

asio::ip::tcp::endpoint TcpStream::remote_endpoint() const {
  std::error_code ignored;
  return socket_.remote_endpoint(ignored);
}

}  // namespace orvik::net
