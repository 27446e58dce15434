// Framing of gossip RPCs on a stream: each RPC is preceded by its length as an
// unsigned varint. Frames over kMaxFrame bytes are neither written nor
// accepted; the reader refuses such a length as soon as it has read it, before
// buffering any of the frame. Pure code, no I/O; one reader per inbound stream.
#ifndef ORVIK_NET_GOSSIPSUB_FRAME_H_
#define ORVIK_NET_GOSSIPSUB_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvik::net::gossipsub {

// The largest RPC (without its length prefix) sent or accepted.
inline constexpr std::size_t kMaxFrame = 65536;

// Appends the length prefix and `payload` to `out`. False (and `out`
// unchanged) when the payload is over kMaxFrame.
bool append_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload);

enum class FrameStatus {
  kFrame,      // a whole frame was taken out
  kNeedMore,   // feed more bytes
  kTooLarge,   // the announced length is over kMaxFrame
  kMalformed,  // the length prefix is not a minimal unsigned varint
};

// Splits a byte stream into frames. After kTooLarge or kMalformed the stream
// is unusable and the reader keeps answering the same status.
class FrameReader {
 public:
  // Adds bytes received from the stream. Callers take every complete frame
  // out with next() before feeding more, so the buffer never holds more than
  // one frame plus one read.
  void feed(std::span<const std::uint8_t> bytes);

  // Takes the next complete frame out into `frame`.
  FrameStatus next(std::vector<std::uint8_t>& frame);

  std::size_t buffered() const { return buffer_.size() - consumed_; }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t consumed_ = 0;
  FrameStatus failure_ = FrameStatus::kNeedMore;
};

}  // namespace orvik::net::gossipsub

#endif  // ORVIK_NET_GOSSIPSUB_FRAME_H_
