// Varint decoding: never reads past the input; what decodes re-encodes to
// the same bytes (only minimal forms are accepted).
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "net/core/varint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto d = orvik::net::decode_uvarint(input);
  if (d.status == orvik::net::VarintStatus::kOk) {
    FUZZ_CHECK(d.length >= 1 && d.length <= size && d.length <= orvik::net::kMaxVarintBytes);
    const auto again = orvik::net::encode_uvarint(d.value);
    FUZZ_CHECK(again.size() == d.length);
    FUZZ_CHECK(std::equal(again.begin(), again.end(), data));
  }
  return 0;
}
