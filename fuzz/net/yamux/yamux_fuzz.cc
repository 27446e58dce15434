// Drives a Yamux session state with fuzzed input: each step either feeds a
// run of bytes as if read from the peer, or performs one local stream
// operation. Checks that decoding and encoding agree, that the stream limit
// holds, and that a closed session stays closed and quiet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <span>
#include <vector>

#include "net/yamux/frame.h"
#include "net/yamux/multiplexer.h"

using namespace orvik::net::yamux;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= kHeaderSize) {
    std::span<const std::uint8_t, kHeaderSize> first(data, kHeaderSize);
    if (auto h = decode_header(first)) {
      const auto again = encode_header(*h);
      if (!std::equal(again.begin(), again.end(), first.begin())) std::abort();
    }
  }
  if (size == 0) return 0;
  Multiplexer mux((data[0] & 1) ? Role::kServer : Role::kClient);
  std::vector<std::uint32_t> ids;
  static std::vector<std::uint8_t> buffer(70000);  // scratch, reused across inputs
  std::size_t pos = 1;
  while (pos < size) {
    const std::uint8_t op = data[pos++];
    const std::uint32_t pick = ids.empty() ? 0 : ids[op % ids.size()];
    switch (op >> 5) {
      case 0:
      case 1:
      case 2: {  // peer bytes
        const std::size_t n = std::min<std::size_t>(size - pos, (op & 0x3F) + 1);
        const bool was_closed = mux.closed();
        const std::size_t queued = mux.pending_output();
        mux.receive(std::span(data + pos, n));
        pos += n;
        if (was_closed && mux.pending_output() != queued) std::abort();
        break;
      }
      case 3: {
        if (auto id = mux.open_stream()) ids.push_back(*id);
        break;
      }
      case 4: {
        std::uint32_t id = 0;
        while (mux.accept_stream(id)) ids.push_back(id);
        break;
      }
      case 5:
        if (!ids.empty()) mux.read(pick, std::span(buffer).first(1 + op * 500));
        break;
      case 6:
        if (!ids.empty()) mux.write(pick, std::span(buffer).first(op * 300));
        break;
      case 7:
        if (!ids.empty()) {
          if (op & 1) mux.close_write(pick);
          else if (op & 2) mux.reset(pick);
          else mux.release(pick);
        }
        break;
    }
    if (mux.stream_count() > 512) std::abort();
    if (op & 0x10) mux.take_output();
    mux.take_touched();
  }
  return 0;
}
