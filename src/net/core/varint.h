// Unsigned varint as multiformats and libp2p use it: 7 bits a byte, least
// significant group first, high bit set on every byte but the last.
// Pure code, no I/O. Decoding refuses non-minimal forms and anything past
// 9 bytes (63 bits), as the multiformats rules ask.
#ifndef ORVIK_NET_CORE_VARINT_H_
#define ORVIK_NET_CORE_VARINT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvik::net {

inline constexpr std::size_t kMaxVarintBytes = 9;

// Appends the varint form of `value` to `out` (values from 2^63 take a tenth
// byte, which only protobuf readers take; multiformats values stay below).
void append_uvarint(std::vector<std::uint8_t>& out, std::uint64_t value);
std::vector<std::uint8_t> encode_uvarint(std::uint64_t value);

enum class VarintStatus {
  kOk,
  kIncomplete,  // the input ends inside the varint: read more
  kInvalid,     // too long, non-minimal or over 63 bits
};

struct VarintDecode {
  VarintStatus status = VarintStatus::kInvalid;
  std::uint64_t value = 0;
  std::size_t length = 0;  // bytes taken, when status == kOk
};

// Decodes the varint at the start of `input`.
VarintDecode decode_uvarint(std::span<const std::uint8_t> input);

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_VARINT_H_
