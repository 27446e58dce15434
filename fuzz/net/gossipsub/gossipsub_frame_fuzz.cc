// Fuzz target: a gossip stream's bytes through the frame reader and the RPC
// decoder, in reads of varying size. Every decoded RPC must encode back to
// bytes that decode to the same RPC, and the reader must never hold more than
// one frame plus one read.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/gossipsub/frame.h"
#include "net/gossipsub/rpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvik::net;
  if (size == 0) return 0;
  // The first byte picks the read size, the rest is the stream.
  const std::size_t chunk = 1 + data[0] % 64;
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  gossipsub::FrameReader reader;
  std::vector<std::uint8_t> frame;
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
    reader.feed(stream.subspan(pos, std::min(chunk, stream.size() - pos)));
    if (reader.buffered() > gossipsub::kMaxFrame + 3 + chunk) std::abort();
    gossipsub::FrameStatus status;
    while ((status = reader.next(frame)) == gossipsub::FrameStatus::kFrame) {
      if (frame.size() > gossipsub::kMaxFrame) std::abort();
      const auto rpc = gossipsub::decode_rpc(frame);
      if (!rpc) continue;
      const auto again = gossipsub::decode_rpc(gossipsub::encode_rpc(*rpc));
      if (!again || !(*again == *rpc)) std::abort();
    }
    if (status != gossipsub::FrameStatus::kNeedMore) return 0;
  }
  return 0;
}
