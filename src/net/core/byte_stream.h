// ByteStream: a reliable, ordered, two-way byte stream as every layer of the
// connection stack sees the one below it: a TCP socket, a Noise channel over
// it, or one Yamux stream inside that channel.
//
// Contract:
// - At most one read_some and one write_all may be in flight at a time each; a
//   read and a write may run concurrently (full duplex). Callers serialise
//   their own reads and their own writes.
// - read_some completes with the number of bytes read, at least one; with 0
//   when the remote has closed its sending half (end of stream); or with the
//   error.
// - shutdown_write half-closes: the remote reads end of stream after the data
//   already written; reading goes on.
// - abort drops the stream at once (TCP close / Noise close / Yamux RST); any
//   operation in flight completes with an error. Safe to call more than once.
// - Failures are returned as std::error_code values, never thrown.
// - The object is owned by whoever holds the unique_ptr; it must outlive every
//   operation it has in flight.
#ifndef ORVIK_NET_CORE_BYTE_STREAM_H_
#define ORVIK_NET_CORE_BYTE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/expected.h"

namespace orvik::net {

// Bytes read (0: the remote closed its half, end of stream), or the error.
using ReadResult = base::expected<std::size_t, std::error_code>;

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual asio::any_io_executor executor() = 0;
  virtual asio::awaitable<ReadResult> read_some(std::span<std::uint8_t> buffer) = 0;
  virtual asio::awaitable<std::error_code> write_all(std::span<const std::uint8_t> data) = 0;
  virtual asio::awaitable<std::error_code> shutdown_write() = 0;
  virtual void abort() = 0;
};

using ByteStreamPtr = std::unique_ptr<ByteStream>;

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_BYTE_STREAM_H_
