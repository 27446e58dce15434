// Session: one Yamux session ("/yamux/1.0.0") over a ByteStream (in the
// node, a Noise channel), with every stream itself a ByteStream. It fits the
// MuxedConnection interface (core/muxed_connection.h).
//
// Threads: everything runs on the transport's executor, which must be a strand
// or a single-threaded context; call open_stream, accept_stream, close and
// the streams' operations from coroutines on it. A stream may be destroyed
// anywhere (its release is dispatched to the executor).
// Lifetime: start() spawns the session's reader and writer; they keep it
// alive until close() or until the transport ends or fails. Streams keep the
// session's state alive; their operations fail once it is closed.
// Errors: protocol errors from the peer close the whole session; a stream's
// own trouble (reset, write after FIN) stays with that stream.
// Cancellation: a waiting read, write, accept or wait_closed whose coroutine
// is cancelled (a deadline around it) ends with operation_aborted; a read or
// write cancelled that way leaves the stream usable.
#ifndef ORVIK_NET_YAMUX_SESSION_H_
#define ORVIK_NET_YAMUX_SESSION_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <system_error>

#include <asio/awaitable.hpp>

#include "net/core/byte_stream.h"
#include "net/core/muxed_connection.h"
#include "net/runtime/wake_signal.h"
#include "net/yamux/error.h"
#include "net/yamux/multiplexer.h"

namespace orvik::net::yamux {

inline constexpr const char* kProtocolId = "/yamux/1.0.0";

class Stream;

class Session final : public MuxedConnection, public std::enable_shared_from_this<Session> {
 public:
  static std::shared_ptr<Session> start(ByteStreamPtr transport, Role role,
                                        Settings settings = {});
  // As above, on `executor` (the strand the transport's own operations run
  // on), for a transport that cannot be asked for it.
  static std::shared_ptr<Session> start(ByteStreamPtr transport, Role role, Settings settings,
                                        asio::any_io_executor executor);
  ~Session() override;

  asio::any_io_executor executor() const override { return executor_; }

  // Opens a stream at once (its SYN goes out with the next write), or fails
  // (session closed, peer going away, stream limit).
  base::expected<ByteStreamPtr, std::error_code> open_stream() override;
  // Waits for the next stream the peer opens; fails once the session closed.
  asio::awaitable<base::expected<ByteStreamPtr, std::error_code>> accept_stream() override;

  // Sends GoAway and closes the transport after what is queued. Idempotent.
  void close() override;
  // Waits until the session is closed; returns why.
  asio::awaitable<std::error_code> wait_closed() override;

  bool closed() const { return mux_.closed(); }
  std::error_code close_reason() const { return mux_.close_reason(); }
  std::size_t stream_count() const override { return mux_.stream_count(); }
  // When a stream was last opened or gone (either side), or the session
  // started if none was yet: where a connection's idle time counts from.
  std::chrono::steady_clock::time_point last_stream_change() const override { return last_stream_change_; }

 private:
  friend class Stream;

  Session(ByteStreamPtr transport, Role role, Settings settings,
          asio::any_io_executor executor);
  asio::awaitable<void> read_loop();
  asio::awaitable<void> write_loop();
  // After every change to mux_: wake the writer and every waiter concerned.
  void settle();
  void finish(std::error_code reason);

  asio::any_io_executor executor_;
  ByteStreamPtr transport_;
  Multiplexer mux_;
  std::map<std::uint32_t, std::shared_ptr<WakeSignal>> stream_wakes_;  // open handles
  std::shared_ptr<WakeSignal> writer_wake_;
  std::shared_ptr<WakeSignal> drained_;
  std::shared_ptr<WakeSignal> accept_wake_;
  std::shared_ptr<WakeSignal> closed_wake_;
  bool transport_done_ = false;  // writer finished and transport closed
  std::uint64_t settled_stream_changes_ = 0;  // mux_.stream_changes() at the last settle()
  std::chrono::steady_clock::time_point last_stream_change_ = std::chrono::steady_clock::now();
};

}  // namespace orvik::net::yamux

#endif  // ORVIK_NET_YAMUX_SESSION_H_
