// yamux::Multiplexer: the Yamux protocol of one session without any I/O. Bytes
// read from the transport go in through receive(); frames to send come out of
// take_output(); streams are read, written, half-closed and reset by id.
// Session drives it over a ByteStream; the fuzz target drives it alone.
//
// Not thread-safe: one owner calls everything. Every limit is enforced here:
// at most `max_streams` streams (a further inbound SYN is answered with RST,
// a further open_stream fails), each stream receives at most its window
// (256 KiB), which also bounds what is buffered for the whole session, data
// frames we send carry at most `max_frame_data` bytes, and a frame larger
// than the window it may use, a data or window frame on stream 0, a new
// stream id of the wrong parity or in use, or a bad header is a protocol
// error: the session sends GoAway(protocol error) and is closed.
// After the session closed, reads fail: buffered data is not handed out.
// An inbound stream is acknowledged on the first frame we send on it (its
// data, window update, FIN or RST carries the ACK flag), so the ACK travels
// with the first answer instead of costing a small write of its own.
#ifndef ORVIK_NET_YAMUX_MULTIPLEXER_H_
#define ORVIK_NET_YAMUX_MULTIPLEXER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <system_error>
#include <vector>

#include "base/expected.h"
#include "net/yamux/error.h"
#include "net/yamux/frame.h"

namespace orvik::net::yamux {

enum class Role { kClient, kServer };  // client streams are odd, server streams even

struct Settings {
  std::uint32_t max_streams = 512;
  std::uint32_t max_frame_data = 16 * 1024;
  std::uint64_t max_connection_receive_window = std::uint64_t{1} << 30;
};

// What a read of a stream found: bytes, the end of the peer's data, or
// neither yet (wait for the stream to be touched).
struct ReadOutcome {
  std::size_t bytes = 0;
  bool end_of_stream = false;
  bool would_block() const { return bytes == 0 && !end_of_stream; }
};

class Multiplexer {
 public:
  explicit Multiplexer(Role role, Settings settings = {});

  // --- transport side ---
  // Feeds bytes read from the transport. A protocol error closes the session
  // (GoAway queued) and is returned; later calls return kSessionClosed.
  std::error_code receive(std::span<const std::uint8_t> bytes);
  // The transport ended (end of stream or error): the session is closed.
  void transport_closed(std::error_code reason);
  // Frames queued for the transport, oldest first; empties the queue.
  std::vector<std::uint8_t> take_output();
  // As take_output, into `out` (whose old contents are dropped); the two
  // buffers trade places, so a writer that keeps `out` reuses both.
  void take_output_into(std::vector<std::uint8_t>& out);
  std::size_t pending_output() const { return output_.size(); }

  // --- session ---
  // Sends GoAway(code): no new streams either way from here on; the session
  // is closed (existing streams fail).
  void go_away(std::uint32_t code = kGoAwayNormal);
  bool closed() const { return closed_; }
  std::error_code close_reason() const { return close_reason_; }
  bool remote_going_away() const { return remote_go_away_; }
  std::size_t stream_count() const { return streams_.size(); }
  // How many times a stream came (opened by either side) or went (forgotten
  // for good); a change in it means the set of streams changed.
  std::uint64_t stream_changes() const { return stream_changes_; }

  // --- streams ---
  // A new outbound stream id (SYN queued), or the error.
  base::expected<std::uint32_t, std::error_code> open_stream();
  // Next stream the peer opened, if any.
  bool accept_stream(std::uint32_t& id);
  bool has_inbound() const { return !accept_queue_.empty(); }

  base::expected<ReadOutcome, std::error_code> read(std::uint32_t id, std::span<std::uint8_t> out);
  // Queues data frames for as much of `data` as the send window allows: how
  // many bytes (0: no send window left, wait), or the error.
  base::expected<std::size_t, std::error_code> write(std::uint32_t id, std::span<const std::uint8_t> data);
  std::error_code close_write(std::uint32_t id);  // FIN
  void reset(std::uint32_t id);                   // RST
  // The owner drops its handle: a stream not yet half-closed locally is
  // reset; one that is lingers until the peer's FIN or RST.
  void release(std::uint32_t id);

  // Streams whose state changed since the last call (data, window, FIN,
  // RST), for waking their waiters. May hold duplicates.
  std::vector<std::uint32_t> take_touched();

 private:
  struct Stream {
    std::vector<std::uint8_t> recv;  // received, not yet read: recv[recv_offset..]
    std::size_t recv_offset = 0;
    std::size_t buffered = 0;
    std::uint32_t recv_window = kInitialStreamWindow;  // what the peer may still send
    std::uint32_t consumed = 0;                        // read since our last window update
    std::uint64_t send_window = kInitialStreamWindow;
    bool local_fin = false;
    bool remote_fin = false;
    bool reset = false;
    bool released = false;
    bool ack_due = false;  // inbound, not yet acknowledged
  };

  // Handles the complete frames at the front of `bytes`; returns how many
  // bytes they took (a partial frame at the end is left).
  std::size_t handle_frames(std::span<const std::uint8_t> bytes, std::error_code& error);
  std::error_code handle_frame(const FrameHeader& h, std::span<const std::uint8_t> payload);
  std::error_code handle_stream_frame(const FrameHeader& h, std::span<const std::uint8_t> payload);
  std::error_code fail(std::error_code reason);
  void emit(FrameType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
            std::span<const std::uint8_t> payload = {});
  // Frame flags for the next frame sent on `s`, plus the ACK if one is due.
  static std::uint16_t with_ack(Stream& s, std::uint16_t flags);
  void touch(std::uint32_t id) { touched_.push_back(id); }
  void maybe_forget(std::uint32_t id, Stream& s);
  void forget(std::map<std::uint32_t, Stream>::iterator it);
  bool remote_parity(std::uint32_t id) const;

  Role role_;
  Settings settings_;
  std::uint32_t next_id_;
  std::map<std::uint32_t, Stream> streams_;
  std::uint64_t stream_changes_ = 0;
  std::deque<std::uint32_t> accept_queue_;
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> output_;
  std::vector<std::uint32_t> touched_;
  bool closed_ = false;
  bool local_go_away_ = false;
  bool remote_go_away_ = false;
  std::error_code close_reason_;
};

}  // namespace orvik::net::yamux

#endif  // ORVIK_NET_YAMUX_MULTIPLEXER_H_
