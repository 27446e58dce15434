// MuxedConnection: an authenticated connection that carries many streams, as
// the swarm and its connection task use it. The node's own is a Yamux session
// (yamux/session.h); a connection upgrade hands one over, started.
//
// Threads: every call is made on executor() (the connection's strand), and
// each stream is a ByteStream on that executor too.
// open_stream and accept_stream give the stream or the error: open_stream
// fails at once (connection closed, peer going away, stream limit),
// accept_stream once the connection closed.
#ifndef ORVIK_NET_CORE_MUXED_CONNECTION_H_
#define ORVIK_NET_CORE_MUXED_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/expected.h"
#include "net/core/byte_stream.h"

namespace orvik::net {

class MuxedConnection {
 public:
  virtual ~MuxedConnection() = default;

  virtual asio::any_io_executor executor() const = 0;

  // Opens a stream at once, or fails.
  virtual base::expected<ByteStreamPtr, std::error_code> open_stream() = 0;
  // Waits for the next stream the remote opens.
  virtual asio::awaitable<base::expected<ByteStreamPtr, std::error_code>> accept_stream() = 0;
  // Closes the connection after what is queued. Idempotent.
  virtual void close() = 0;
  // Waits until the connection is closed; returns why.
  virtual asio::awaitable<std::error_code> wait_closed() = 0;
  // Streams open now, and when one was last opened or gone (either side), or
  // the connection started if none was yet: what the idle rule looks at.
  virtual std::size_t stream_count() const = 0;
  virtual std::chrono::steady_clock::time_point last_stream_change() const = 0;
};

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_MUXED_CONNECTION_H_
