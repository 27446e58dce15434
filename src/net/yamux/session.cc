/*
 * Runs a Yamux session by joining a Multiplexer (mux_), which holds all protocol state, to a
 * transport through two coroutines: read_loop feeds received bytes into mux_, and write_loop sends
 * whatever output mux_ has queued. Stream wraps one stream id as a ByteStream whose calls go
 * straight to mux_. After each change to mux_, settle() notifies the WakeSignals of the writer,
 * the affected streams and accept waiters, and on close it notifies all of them. Two high-water
 * marks on queued output pace stream writers and the reader, and both resume through drained_.
 */
#include "net/yamux/session.h"

#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orvik::net::yamux {

namespace {

// Size of the one buffer read_loop reuses for every transport read.
constexpr std::size_t kReadChunk = 64 * 1024;
// Queued output above which stream writers wait, and the reader stops taking
// input (so a peer that never reads cannot make us queue without bound).
constexpr std::size_t kWriteHighWater = 1024 * 1024;
// Set above kWriteHighWater, so stream writers stop queuing first (past 1 MiB), and the reader
// pauses only when output keeps growing past 4 MiB.
constexpr std::size_t kReadHighWater = 4 * 1024 * 1024;

std::shared_ptr<WakeSignal> make_signal(const asio::any_io_executor& ex) { return std::make_shared<WakeSignal>(ex); }

// Whether the calling coroutine was asked to stop (a deadline around it ran
// out): its waits end like a notify, so this is checked after each.
asio::awaitable<bool> stop_requested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// One stream of a session, as a ByteStream.
class Stream final : public ByteStream {
 public:
  // Registers wake_ under the id so settle() can wake this stream's waits. The map holds a
  // shared_ptr, so the signal stays alive after the Stream is destroyed, until the dispatched
  // cleanup runs.
  Stream(std::shared_ptr<Session> session, std::uint32_t id)
      : session_(std::move(session)), id_(id), wake_(make_signal(session_->executor_)) {
    session_->stream_wakes_[id_] = wake_;
  }

  // Cleanup is dispatched because the destructor may run off the executor, and the lambda holds
  // its own copy of the session pointer. The wake entry goes first so settle() no longer notifies
  // it. Then release() lets mux_ drop the stream, and settle() sends what that queued and records
  // the stream change.
  ~Stream() override {
    asio::dispatch(session_->executor_, [session = session_, id = id_] {
      session->stream_wakes_.erase(id);
      session->mux_.release(id);
      session->settle();
    });
  }

  asio::any_io_executor executor() override { return session_->executor_; }

  // An empty buffer returns 0 without asking mux_. Otherwise each pass returns data or an error
  // from mux_. On would_block it sleeps until settle() notifies wake_ (new data for this id, or a
  // closed session) and then retries.
  asio::awaitable<ReadResult> read_some(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) co_return std::size_t{0};
    for (;;) {
      const auto r = session_->mux_.read(id_, buffer);
      if (!r || !r->would_block()) {
        // Taking bytes from mux_ may queue a window update, so the writer is woken before
        // returning.
        session_->settle();  // a window update may be due
        if (!r) co_return base::unexpected(r.error());
        co_return r->bytes;
      }
      co_await wake_->wait();
      // A cancelled wait returns like a notify, so cancellation is checked here, before retrying;
      // nothing was taken from mux_, so the stream stays usable.
      if (co_await stop_requested()) co_return base::unexpected(make_error_code(asio::error::operation_aborted));
    }
  }

  // While the session's queue is above kWriteHighWater, this waits for drained_, which write_loop
  // notifies after each transport write. Once mux_ is closed the wait is skipped, so mux_.write
  // reports the error. mux_.write may take part of data, or 0 bytes when the peer's window is used
  // up.
  asio::awaitable<std::error_code> write_all(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      if (session_->mux_.pending_output() > kWriteHighWater && !session_->mux_.closed()) {
        co_await session_->drained_->wait();
        if (co_await stop_requested()) co_return make_error_code(asio::error::operation_aborted);
        continue;
      }
      const auto r = session_->mux_.write(id_, data);
      if (!r) co_return r.error();
      if (*r == 0) {
        co_await wake_->wait();  // the peer's window update wakes us
        if (co_await stop_requested()) co_return make_error_code(asio::error::operation_aborted);
        continue;
      }
      // For example, if mux_ takes 40,000 of 100,000 bytes, the next pass offers the remaining
      // 60,000.
      data = data.subspan(*r);
      session_->settle();
    }
    co_return std::error_code{};
  }

  // settle() wakes the writer so the queued FIN goes out.
  asio::awaitable<std::error_code> shutdown_write() override {
    const auto ec = session_->mux_.close_write(id_);
    session_->settle();
    co_return ec;
  }

  // Dispatched like the destructor, so it can be called from any thread; the settle() that follows
  // wakes the writer for whatever reset() queued.
  void abort() override {
    asio::dispatch(session_->executor_, [session = session_, id = id_] {
      session->mux_.reset(id);
      session->settle();
    });
  }


 private:
  std::shared_ptr<Session> session_;
  std::uint32_t id_;
  std::shared_ptr<WakeSignal> wake_;
};

Session::Session(ByteStreamPtr transport, Role role, Settings settings,
                 asio::any_io_executor executor)
    : executor_(std::move(executor)),
      transport_(std::move(transport)),
      mux_(role, settings),
      writer_wake_(make_signal(executor_)),
      drained_(make_signal(executor_)),
      accept_wake_(make_signal(executor_)),
      closed_wake_(make_signal(executor_)) {}

Session::~Session() = default;

std::shared_ptr<Session> Session::start(ByteStreamPtr transport, Role role,
                                        Settings settings) {
  auto executor = transport->executor();
  return start(std::move(transport), role, settings, std::move(executor));
}

std::shared_ptr<Session> Session::start(ByteStreamPtr transport, Role role,
                                        Settings settings, asio::any_io_executor executor) {
  // Built with new because the constructor is private. Both loops capture the shared_ptr, so the
  // session lives while either loop runs.
  std::shared_ptr<Session> session(new Session(std::move(transport), role, settings, std::move(executor)));
  asio::co_spawn(session->executor_, [s = session]() { return s->read_loop(); }, asio::detached);
  asio::co_spawn(session->executor_, [s = session]() { return s->write_loop(); }, asio::detached);
  return session;
}

void Session::settle() {
  // Every change to the streams passes here, so one comparison per change to
  // mux_ keeps the time of the last one (a clock read only when it moved).
  if (mux_.stream_changes() != settled_stream_changes_) {
    settled_stream_changes_ = mux_.stream_changes();
    last_stream_change_ = std::chrono::steady_clock::now();
  }
  // A closed session also wakes the writer, so it can leave its loop once the queue is empty.
  if (mux_.pending_output() > 0 || mux_.closed()) writer_wake_->notify();
  // Ids with no open handle in stream_wakes_ are skipped.
  for (std::uint32_t id : mux_.take_touched()) {
    if (auto it = stream_wakes_.find(id); it != stream_wakes_.end()) it->second->notify();
  }
  if (mux_.has_inbound() || mux_.closed()) accept_wake_->notify();
  // Every waiter re-checks mux_ after waking, so on close all of them are woken to see the closed
  // state.
  if (mux_.closed()) {
    for (auto& [id, wake] : stream_wakes_) wake->notify();
    drained_->notify();
  }
}

// settle() wakes the writer for whatever open_stream queued and records the time of the stream
// change.
base::expected<ByteStreamPtr, std::error_code> Session::open_stream() {
  const auto id = mux_.open_stream();
  if (!id) return base::unexpected(id.error());
  settle();
  return std::make_unique<Stream>(shared_from_this(), *id);
}

// self keeps the session alive across waits. Closed is checked before accept_stream, so after
// close, streams the peer opened but nobody accepted are not handed out.
asio::awaitable<base::expected<ByteStreamPtr, std::error_code>> Session::accept_stream() {
  auto self = shared_from_this();
  for (;;) {
    if (mux_.closed()) co_return base::unexpected(mux_.close_reason());
    std::uint32_t id = 0;
    if (mux_.accept_stream(id)) co_return std::make_unique<Stream>(self, id);
    co_await accept_wake_->wait();
    if (co_await stop_requested()) co_return base::unexpected(make_error_code(asio::error::operation_aborted));
  }
}

// Only queues the GoAway. write_loop sends it and then, finding the queue empty and mux_ closed,
// ends the transport.
void Session::close() {
  mux_.go_away(kGoAwayNormal);
  settle();
}

// Waits for transport_done_ rather than mux_.closed(), so it returns only after write_loop has
// flushed the queue and aborted the transport.
asio::awaitable<std::error_code> Session::wait_closed() {
  auto self = shared_from_this();
  while (!transport_done_) {
    co_await closed_wake_->wait();
    if (co_await stop_requested()) co_return make_error_code(asio::error::operation_aborted);
  }
  co_return mux_.close_reason();
}

asio::awaitable<void> Session::read_loop() {
  auto self = shared_from_this();
  std::vector<std::uint8_t> buffer(kReadChunk);
  // Each pass first pauses while queued output is above kReadHighWater, and drained_ resumes it.
  while (!mux_.closed()) {
    while (mux_.pending_output() > kReadHighWater && !mux_.closed()) co_await drained_->wait();
    if (mux_.closed()) break;
    const auto r = co_await transport_->read_some(buffer);
    // The writer may have closed the session and aborted the transport during the read; the result
    // is then discarded.
    if (mux_.closed()) break;
    // A read error closes the session with that error, and a 0-byte read closes it with no error.
    // Anything else is parsed by mux_.
    if (!r) {
      mux_.transport_closed(r.error());
    } else if (*r == 0) {
      mux_.transport_closed({});
    } else {
      mux_.receive(std::span<const std::uint8_t>(buffer.data(), *r));
    }
    settle();
  }
  settle();
}

asio::awaitable<void> Session::write_loop() {
  auto self = shared_from_this();
  std::vector<std::uint8_t> out;  // trades places with the session's queue
  for (;;) {
    // The loop leaves normally only when the queue is empty and mux_ is closed, so output queued
    // before the close, such as a GoAway, is written first.
    if (mux_.pending_output() == 0) {
      if (mux_.closed()) break;
      co_await writer_wake_->wait();
      continue;
    }
    mux_.take_output_into(out);
    const auto ec = co_await transport_->write_all(out);
    // Notified after every write, failed or not, resuming both the reader and stream writers held
    // back by the high-water marks.
    drained_->notify();
    if (ec) {
      // A failed write closes the session, settle() wakes all waiters, and the remaining output is
      // discarded.
      mux_.transport_closed(ec);
      settle();
      mux_.take_output();  // nowhere to send it
      break;
    }
  }
  // Whatever was queued (a GoAway, say) is out; end the transport, which also
  // ends the reader's pending read.
  transport_->abort();
  // Set only after the abort, so wait_closed() returns only once the transport has been ended.
  transport_done_ = true;
  closed_wake_->notify();
  settle();
}

}  // namespace orvik::net::yamux
