#include "net/tcp/stream.h"

#include <limits>

#include <asio/write.hpp>

#include "net/runtime/as_tuple.h"

namespace orvik::net::tcp {

namespace {

// Hands the whole rest of the buffer to each send. Asio's own rule stops every
// send at 64 KiB, and each such piece may leave a sub-segment tail that Nagle's
// algorithm then holds back until the peer's delayed ACK: one send per write
// leaves at most one small segment.
std::size_t whole_rest(const std::error_code& ec, std::size_t) {
  return ec ? 0 : std::numeric_limits<int>::max();
}

bool would_block(const std::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// A socket read as the stream's: the socket's end of stream is a read of 0.
ReadResult read_result(const std::error_code& ec, std::size_t bytes) {
  if (ec == asio::error::eof) return std::size_t{0};
  if (ec) return base::unexpected(ec);
  return bytes;
}
}  // namespace

Stream::Stream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  std::error_code ignored;  // a socket that stays blocking just always waits
  socket_.non_blocking(true, ignored);
}

bool Stream::may_try_at_once() {
  if (eager_left_ == 0 || !socket_.non_blocking()) {
    eager_left_ = kEagerTries;
    return false;
  }
  --eager_left_;
  return true;
}

asio::any_io_executor Stream::executor() { return socket_.get_executor(); }

asio::awaitable<ReadResult> Stream::read_some(std::span<std::uint8_t> buffer) {
  if (more_to_read_ && !buffer.empty() && may_try_at_once()) {
    std::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
    more_to_read_ = !ec && n == buffer.size();
    if (!would_block(ec)) co_return read_result(ec, n);
  }
  eager_left_ = kEagerTries;
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kAsTuple);
  more_to_read_ = !ec && n == buffer.size();
  co_return read_result(ec, n);
}

asio::awaitable<std::error_code> Stream::write_all(std::span<const std::uint8_t> data) {
  if (!data.empty() && may_try_at_once()) {
    std::error_code ec;
    const std::size_t n = socket_.write_some(asio::buffer(data.data(), data.size()), ec);
    if (!ec && n == data.size()) co_return std::error_code{};
    if (ec && !would_block(ec)) co_return ec;
    data = data.subspan(ec ? 0 : n);
  }
  eager_left_ = kEagerTries;
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), whole_rest, kAsTuple);
  co_return ec;
}

asio::awaitable<std::error_code> Stream::shutdown_write() {
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  co_return ec;
}

void Stream::abort() {
  std::error_code ignored;
  socket_.close(ignored);
}

asio::ip::tcp::endpoint Stream::local_endpoint() const {
  std::error_code ignored;
  return socket_.local_endpoint(ignored);
}

asio::ip::tcp::endpoint Stream::remote_endpoint() const {
  std::error_code ignored;
  return socket_.remote_endpoint(ignored);
}

}  // namespace orvik::net::tcp
