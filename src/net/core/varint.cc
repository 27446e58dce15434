/*
 * Writes and reads unsigned varints; the reader tells input cut short (kIncomplete, read more)
 * from input that can never be valid (kInvalid).
 */
#include "net/core/varint.h"

namespace orvik::net {

void append_uvarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // Low 7 bits go first, each with the continuation bit set: 300 gives 0xAC, then 0x02.
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::vector<std::uint8_t> encode_uvarint(std::uint64_t value) {
  std::vector<std::uint8_t> out;
  append_uvarint(out, value);
  return out;
}

VarintDecode decode_uvarint(std::span<const std::uint8_t> input) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (i == kMaxVarintBytes) return {VarintStatus::kInvalid};
    const std::uint8_t b = input[i];
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      // A last byte of zero after other bytes means a padded, non-minimal form.
      if (b == 0 && i > 0) return {VarintStatus::kInvalid};
      return {VarintStatus::kOk, value, i + 1};
    }
  }
  // Nine bytes that all continue could only lead to a refused tenth byte, so this is kInvalid, not
  // kIncomplete.
  if (input.size() >= kMaxVarintBytes) return {VarintStatus::kInvalid};
  return {VarintStatus::kIncomplete};
}

}  // namespace orvik::net
