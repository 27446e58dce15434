// Multiaddr decoding, binary and text: whatever decodes converts to the
// other form and back to the same address.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/core/multiaddr.h"

using orvik::net::Multiaddr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One error string serves both decodings.
  std::string error;
  if (auto addr = Multiaddr::from_bytes({data, size}, &error)) {
    const auto bytes = addr->to_bytes();
    // The binary round trip must be byte-exact, so only encodings that re-encode to the same bytes
    // may be accepted.
    FUZZ_CHECK(bytes.size() == size && std::equal(bytes.begin(), bytes.end(), data));
    auto reparsed = Multiaddr::parse(addr->to_string());
    FUZZ_CHECK(reparsed && *reparsed == *addr);
    (void)addr->without_peer_id();
    (void)addr->peer_id();
  } else {
    // Every rejected byte input must come with an error message.
    FUZZ_CHECK(!error.empty());
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto addr = Multiaddr::parse(text, &error)) {
    auto from_bytes = Multiaddr::from_bytes(addr->to_bytes());
    // An empty address is exempt from the binary round trip.
    FUZZ_CHECK(addr->empty() || (from_bytes && *from_bytes == *addr));
    auto reparsed = Multiaddr::parse(addr->to_string());
    FUZZ_CHECK(reparsed && *reparsed == *addr);
  }
  return 0;
}
