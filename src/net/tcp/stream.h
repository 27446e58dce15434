// Stream: a ByteStream over one connected TCP socket.
// The socket's executor should be a strand (or a single-threaded context): all
// calls, abort() included, are made on that executor. End of stream from the
// peer reads as 0 bytes without error; shutdown_write sends FIN.
// Writes, and reads after a read that filled its buffer, first try the socket
// at once and wait for it only when it has nothing (or no room): data already
// there costs no trip through the io_context. After kEagerTries such answers
// in a row the next call waits anyway, so that a peer that never stops
// sending cannot hold the thread.
#ifndef ORVIK_NET_TCP_STREAM_H_
#define ORVIK_NET_TCP_STREAM_H_

#include <asio/ip/tcp.hpp>

#include "net/core/byte_stream.h"

namespace orvik::net::tcp {

class Stream final : public ByteStream {
 public:
  static constexpr int kEagerTries = 16;

  explicit Stream(asio::ip::tcp::socket socket);

  asio::any_io_executor executor() override;
  asio::awaitable<ReadResult> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::error_code> write_all(std::span<const std::uint8_t> data) override;
  asio::awaitable<std::error_code> shutdown_write() override;
  void abort() override;

  asio::ip::tcp::endpoint local_endpoint() const;
  asio::ip::tcp::endpoint remote_endpoint() const;

 private:
  bool may_try_at_once();

  asio::ip::tcp::socket socket_;
  int eager_left_ = kEagerTries;
  bool more_to_read_ = false;  // the last read filled its buffer
};

}  // namespace orvik::net::tcp

#endif  // ORVIK_NET_TCP_STREAM_H_
