// Base58 decoding of any text: accepted text re-encodes to itself, and any
// bytes survive encode + decode.
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "net/core/base58.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = orvik::net::base58_decode(text)) {
    FUZZ_CHECK(orvik::net::base58_encode(*bytes) == text);
  }
  if (size <= 256) {
    const auto encoded = orvik::net::base58_encode({data, size});
    const auto back = orvik::net::base58_decode(encoded);
    FUZZ_CHECK(back && back->size() == size && std::equal(back->begin(), back->end(), data));
  }
  return 0;
}
