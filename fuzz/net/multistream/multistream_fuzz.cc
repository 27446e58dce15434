// multistream-select framing: walks a buffer message by message as the
// negotiation does; every message is at most 1,024 bytes, ends where its
// prefix says, and re-encodes to the bytes it was read from.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "net/multistream/wire.h"

using namespace orvik::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  for (;;) {
    const auto frame = multistream::decode_message(rest);
    if (frame.status != multistream::FrameStatus::kMessage) break;
    FUZZ_CHECK(frame.consumed <= rest.size());
    FUZZ_CHECK(frame.text.size() < multistream::kMaxMessage);
    std::vector<std::uint8_t> again;
    multistream::append_message(again, frame.text);
    FUZZ_CHECK(again.size() == frame.consumed && std::equal(again.begin(), again.end(), rest.begin()));
    rest = rest.subspan(frame.consumed);
  }
  return 0;
}
