/*
 * A Yamux state machine with no I/O: receive() parses incoming frames into per-stream buffers and
 * window counters, and each frame to send is appended to one output buffer that the owner drains.
 * Stream calls act on a map of stream state keyed by id, and each state change records the id in
 * touched_ so the owner knows whose waiters to wake. fail, transport_closed and go_away each close
 * the session at most once, record the reason and touch every stream; receive, open_stream, read,
 * write and close_write then return that reason. A stream leaves the map only after release().
 */
#include "net/yamux/multiplexer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orvik::net::yamux {

namespace {
// Upper bound for a stream's send_window; send_window is 64-bit so an update past this can be seen
// rather than wrapping.
constexpr std::uint64_t kMaxWindow = std::numeric_limits<std::uint32_t>::max();
}  // namespace

Multiplexer::Multiplexer(Role role, Settings settings)
    : role_(role), settings_(settings), next_id_(role == Role::kClient ? 1 : 2) {
  // Each stream may have a full window in flight towards us; the streams
  // together must stay within the connection's receive budget.
  const std::uint64_t by_budget = settings_.max_connection_receive_window / kInitialStreamWindow;
  // With the defaults, 2^30 / 2^18 = 4096, so max_streams stays 512; a 64 MiB budget would cut it
  // to 256, and a budget under 256 KiB gives 0, refusing every open and inbound SYN.
  settings_.max_streams = static_cast<std::uint32_t>(std::min<std::uint64_t>(settings_.max_streams, by_budget));
  // A zero would keep write's chunk loop from ever advancing.
  if (settings_.max_frame_data == 0) settings_.max_frame_data = 1;
}

bool Multiplexer::remote_parity(std::uint32_t id) const {
  // The peer is the client (odd ids) when we are the server, and vice versa.
  const bool odd = (id & 1) != 0;
  return role_ == Role::kServer ? odd : !odd;
}

// Header and payload go in back to back, so output_ always holds whole frames in the order they
// were emitted.
void Multiplexer::emit(FrameType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                       std::span<const std::uint8_t> payload) {
  const HeaderBytes header = encode_header(FrameHeader{type, flags, id, length});
  output_.insert(output_.end(), header.begin(), header.end());
  output_.insert(output_.end(), payload.begin(), payload.end());
}

// Clearing ack_due means exactly one frame per inbound stream carries the ACK; later frames get
// their flags unchanged.
std::uint16_t Multiplexer::with_ack(Stream& s, std::uint16_t flags) {
  if (!s.ack_due) return flags;
  s.ack_due = false;
  return flags | kFlagAck;
}

// The GoAway is queued before closed_ is set; a later failure just returns its reason. Only
// kProtocolError maps to the protocol-error code, any other reason to internal error. Streams are
// touched, not erased, so their waiters wake and see the reason.
std::error_code Multiplexer::fail(std::error_code reason) {
  if (closed_) return reason;
  emit(FrameType::kGoAway, 0, kSessionStreamId,
       reason == Error::kProtocolError ? kGoAwayProtocolError : kGoAwayInternalError);
  closed_ = true;
  close_reason_ = reason;
  for (auto& [id, s] : streams_) touch(id);
  return reason;
}

// Unlike fail and go_away, queues no GoAway; a null reason is recorded as kSessionClosed.
void Multiplexer::transport_closed(std::error_code reason) {
  if (closed_) return;
  closed_ = true;
  close_reason_ = reason ? reason : make_error_code(Error::kSessionClosed);
  for (auto& [id, s] : streams_) touch(id);
}

void Multiplexer::go_away(std::uint32_t code) {
  if (closed_) return;
  emit(FrameType::kGoAway, 0, kSessionStreamId, code);
  local_go_away_ = true;
  closed_ = true;
  close_reason_ = make_error_code(Error::kSessionClosed);
  for (auto& [id, s] : streams_) touch(id);
}

std::vector<std::uint8_t> Multiplexer::take_output() {
  std::vector<std::uint8_t> out;
  out.swap(output_);
  return out;
}

void Multiplexer::take_output_into(std::vector<std::uint8_t>& out) {
  out.clear();
  out.swap(output_);
}

std::vector<std::uint32_t> Multiplexer::take_touched() {
  std::vector<std::uint32_t> out;
  out.swap(touched_);
  return out;
}

std::error_code Multiplexer::receive(std::span<const std::uint8_t> bytes) {
  if (closed_) return close_reason_;
  std::error_code error;
  if (input_.empty()) {
    // The usual case: frames straight from the caller's bytes, and only a
    // partial frame at the end kept for the next call.
    const std::size_t used = handle_frames(bytes, error);
    // Keeps only the unparsed tail: 30 bytes holding one 22-byte data frame (12 header, 10
    // payload) leave 8 bytes here.
    if (!closed_) input_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
  } else {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    const std::size_t used = handle_frames(input_, error);
    if (!closed_) input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
  }
  // Nothing kept is needed once closed, since later calls return close_reason_ before touching
  // input_.
  if (closed_) {
    input_.clear();
    input_.shrink_to_fit();
  }
  return error;
}

// Stops on an error, on fewer than 12 bytes left, or on a data frame whose body is incomplete; in
// the last case pos stays on that header, which is decoded again on the next call.
std::size_t Multiplexer::handle_frames(std::span<const std::uint8_t> bytes, std::error_code& error) {
  std::size_t pos = 0;
  while (!error && bytes.size() - pos >= kHeaderSize) {
    const auto header = decode_header(std::span<const std::uint8_t, kHeaderSize>(bytes.data() + pos, kHeaderSize));
    if (!header) {
      error = fail(Error::kProtocolError);
      break;
    }
    std::size_t body = 0;
    // Only Data frames have a body; for the other types length is a value, not a size, so body
    // stays 0.
    if (header->type == FrameType::kData) {
      // Check the length against the window it may use before waiting for
      // (and buffering) the body.
      std::uint64_t limit = kInitialStreamWindow;
      // A SYN or an unknown id is held to the initial 256 KiB window; a 300 KiB data frame there
      // fails at once, before its body arrives.
      if (auto it = streams_.find(header->stream_id); it != streams_.end() && !header->has(kFlagSyn)) {
        limit = it->second.recv_window;
      }
      if (header->length > limit) {
        error = fail(Error::kProtocolError);
        break;
      }
      body = header->length;
    }
    if (bytes.size() - pos - kHeaderSize < body) break;
    // An error from this frame ends the loop at the next check, though pos still moves past the
    // frame.
    error = handle_frame(*header, bytes.subspan(pos + kHeaderSize, body));
    pos += kHeaderSize + body;
  }
  return pos;
}

std::error_code Multiplexer::handle_frame(const FrameHeader& h, std::span<const std::uint8_t> payload) {
  switch (h.type) {
    case FrameType::kPing:
      if (h.stream_id != kSessionStreamId) return fail(Error::kProtocolError);
      // Answer a ping with the same value; our own pings are never sent, so
      // an ACK needs nothing.
      if (h.has(kFlagSyn)) emit(FrameType::kPing, kFlagAck, kSessionStreamId, h.length);
      return {};
    case FrameType::kGoAway:
      if (h.stream_id != kSessionStreamId) return fail(Error::kProtocolError);
      // Only open_stream looks at this; streams already open keep working.
      remote_go_away_ = true;
      return {};
    case FrameType::kData:
    case FrameType::kWindowUpdate:
      if (h.stream_id == kSessionStreamId) return fail(Error::kProtocolError);
      return handle_stream_frame(h, payload);
  }
  // Reached only for a type outside the enum, which decode_header already rejects.
  return fail(Error::kProtocolError);
}

std::error_code Multiplexer::handle_stream_frame(const FrameHeader& h, std::span<const std::uint8_t> payload) {
  auto it = streams_.find(h.stream_id);
  if (h.has(kFlagSyn)) {
    // An inbound SYN must carry the peer's parity and an unused id; otherwise the whole session
    // fails.
    if (!remote_parity(h.stream_id) || it != streams_.end()) return fail(Error::kProtocolError);
    // The refused id gets no entry, so any later frames for it are dropped as unknown.
    if (local_go_away_ || streams_.size() >= settings_.max_streams) {
      // Refused: its data is dropped.
      emit(FrameType::kWindowUpdate, kFlagRst, h.stream_id, 0);
      return {};
    }
    it = streams_.emplace(h.stream_id, Stream{}).first;
    ++stream_changes_;
    it->second.ack_due = true;
    accept_queue_.push_back(h.stream_id);
  }
  if (it == streams_.end()) {
    // A stream already forgotten (reset or released): late frames are dropped.
    return {};
  }
  Stream& s = it->second;
  const std::uint32_t id = h.stream_id;
  touch(id);

  if (h.type == FrameType::kWindowUpdate) {
    // Example: 256 KiB plus an update of 0xFFFFFFFF exceeds kMaxWindow and fails the session.
    s.send_window += h.length;
    if (s.send_window > kMaxWindow) return fail(Error::kProtocolError);
  } else if (!payload.empty()) {
    // Length was checked against recv_window in receive().
    s.recv_window -= static_cast<std::uint32_t>(payload.size());
    if (s.remote_fin) {
      // Data after the peer's own FIN: that stream is broken, not the session.
      emit(FrameType::kWindowUpdate, with_ack(s, kFlagRst), id, 0);
      s.reset = true;
    } else if (!s.reset && !s.released) {
      // Once everything buffered has been read, the buffer restarts at offset 0 instead of
      // growing.
      if (s.recv_offset == s.recv.size()) {
        s.recv.clear();
        s.recv_offset = 0;
        // A full frame suggests more to come: room for the whole window at once.
        if (payload.size() >= settings_.max_frame_data) s.recv.reserve(kInitialStreamWindow);
      }
      s.recv.insert(s.recv.end(), payload.begin(), payload.end());
      s.buffered += payload.size();
    } else if (s.released) {
      // Nobody reads any more; give the window back so the peer can finish.
      s.recv_window += static_cast<std::uint32_t>(payload.size());
      emit(FrameType::kWindowUpdate, with_ack(s, 0), id, static_cast<std::uint32_t>(payload.size()));
    }
  }
  if (h.has(kFlagFin)) s.remote_fin = true;
  // A reset drops unread data at once; read then fails with kStreamReset.
  if (h.has(kFlagRst)) {
    s.reset = true;
    s.recv = {};
    s.recv_offset = 0;
    s.buffered = 0;
  }
  maybe_forget(id, s);
  return {};
}

// A stream the owner still holds is always kept; after release it goes once reset or once FINs
// went both ways, so one released after our FIN waits for the peer's.
void Multiplexer::maybe_forget(std::uint32_t id, Stream& s) {
  if (s.released && (s.reset || (s.local_fin && s.remote_fin))) forget(streams_.find(id));
}

// stream_changes_ counts this removal as it counts each creation.
void Multiplexer::forget(std::map<std::uint32_t, Stream>::iterator it) {
  streams_.erase(it);
  ++stream_changes_;
}

base::expected<std::uint32_t, std::error_code> Multiplexer::open_stream() {
  if (closed_) return base::unexpected(close_reason_);
  if (remote_go_away_) return base::unexpected(make_error_code(Error::kGoingAway));
  if (streams_.size() >= settings_.max_streams) return base::unexpected(make_error_code(Error::kTooManyStreams));
  // A client gets 4294967293 as its last id and a server 4294967292; the next would be refused,
  // which also keeps next_id_ += 2 from wrapping.
  if (next_id_ > std::numeric_limits<std::uint32_t>::max() - 2) {
    return base::unexpected(make_error_code(Error::kStreamIdsExhausted));
  }
  const std::uint32_t id = next_id_;
  next_id_ += 2;
  streams_.emplace(id, Stream{});
  ++stream_changes_;
  // Opened with a window update carrying SYN, as js-yamux does.
  emit(FrameType::kWindowUpdate, kFlagSyn, id, 0);
  return id;
}

// Streams come out in the order their SYNs arrived.
bool Multiplexer::accept_stream(std::uint32_t& id) {
  if (accept_queue_.empty()) return false;
  id = accept_queue_.front();
  accept_queue_.pop_front();
  return true;
}

base::expected<ReadOutcome, std::error_code> Multiplexer::read(std::uint32_t id, std::span<std::uint8_t> out) {
  // After close, buffered data is not returned; the close reason is.
  if (closed_) return base::unexpected(close_reason_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return base::unexpected(make_error_code(Error::kStreamReset));
  Stream& s = it->second;
  if (s.reset) return base::unexpected(make_error_code(Error::kStreamReset));
  // Nothing buffered: would_block unless the peer has sent FIN, which reads as end of stream.
  if (s.buffered == 0) return ReadOutcome{0, s.remote_fin};
  const std::size_t n = std::min(out.size(), s.buffered);
  std::memcpy(out.data(), s.recv.data() + s.recv_offset, n);
  s.recv_offset += n;
  if (s.recv_offset == s.recv.size()) {
    s.recv.clear();
    s.recv_offset = 0;
  } else if (s.recv_offset >= kInitialStreamWindow / 2) {
    // Keep what is unread at the front, so the buffer stays about a window.
    s.recv.erase(s.recv.begin(), s.recv.begin() + static_cast<std::ptrdiff_t>(s.recv_offset));
    s.recv_offset = 0;
  }
  s.buffered -= n;
  s.consumed += static_cast<std::uint32_t>(n);
  // Grant the window back once half of it was read.
  if (!s.remote_fin && s.consumed >= kInitialStreamWindow / 2) {
    emit(FrameType::kWindowUpdate, with_ack(s, 0), id, s.consumed);
    s.recv_window += s.consumed;
    s.consumed = 0;
  }
  return ReadOutcome{n, false};
}

// Example with a full window and 16 KiB frames: 40960 bytes go out as 16384, 16384 and 8192 and
// 40960 is returned; with send_window at 10000, 10000 is returned. Only the first frame carries a
// pending ACK.
base::expected<std::size_t, std::error_code> Multiplexer::write(std::uint32_t id,
                                                               std::span<const std::uint8_t> data) {
  if (closed_) return base::unexpected(close_reason_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return base::unexpected(make_error_code(Error::kStreamReset));
  Stream& s = it->second;
  if (s.reset) return base::unexpected(make_error_code(Error::kStreamReset));
  if (s.local_fin) return base::unexpected(make_error_code(Error::kWriteAfterClose));
  std::size_t total = std::min<std::uint64_t>(data.size(), s.send_window);
  std::size_t sent = 0;
  while (sent < total) {
    const std::size_t chunk = std::min<std::size_t>(total - sent, settings_.max_frame_data);
    emit(FrameType::kData, with_ack(s, 0), id, static_cast<std::uint32_t>(chunk), data.subspan(sent, chunk));
    sent += chunk;
  }
  s.send_window -= sent;
  return sent;
}

std::error_code Multiplexer::close_write(std::uint32_t id) {
  if (closed_) return close_reason_;
  auto it = streams_.find(id);
  if (it == streams_.end()) return Error::kStreamReset;
  Stream& s = it->second;
  if (s.reset) return Error::kStreamReset;
  // A second close_write succeeds without sending another FIN.
  if (s.local_fin) return {};
  s.local_fin = true;
  // FIN travels on an empty Data frame.
  emit(FrameType::kData, with_ack(s, kFlagFin), id, 0);
  return {};
}

void Multiplexer::reset(std::uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Stream& s = it->second;
  // RST goes out only once, and not after the session closed; the stream is still marked reset and
  // touched.
  if (!s.reset && !closed_) emit(FrameType::kWindowUpdate, with_ack(s, kFlagRst), id, 0);
  s.reset = true;
  s.recv = {};
  s.recv_offset = 0;
  s.buffered = 0;
  touch(id);
  maybe_forget(id, s);
}

void Multiplexer::release(std::uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Stream& s = it->second;
  s.released = true;
  // Because released is already set, reset's maybe_forget removes the stream at once.
  if (!s.local_fin && !s.reset) {
    reset(id);
    return;
  }
  // Unread data is dropped and its window given back.
  if (s.buffered > 0 && !s.reset && !closed_ && !s.remote_fin) {
    emit(FrameType::kWindowUpdate, with_ack(s, 0), id, static_cast<std::uint32_t>(s.buffered) + s.consumed);
    s.recv_window += static_cast<std::uint32_t>(s.buffered) + s.consumed;
  }
  s.recv = {};
  s.recv_offset = 0;
  s.buffered = 0;
  s.consumed = 0;
  // A closed session handles no more frames, so no FIN or RST could arrive to let it go later.
  if (closed_) {
    forget(it);
    return;
  }
  maybe_forget(id, s);
}

}  // namespace orvik::net::yamux
