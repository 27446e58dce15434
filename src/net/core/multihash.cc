/*
 * Builds and reads multihashes. Decoding takes the code varint, then the length varint, and
 * accepts only when that length equals exactly the bytes left.
 */
#include "net/core/multihash.h"

#include "net/core/varint.h"

namespace orvik::net {

std::vector<std::uint8_t> encode_multihash(std::uint64_t code, std::span<const std::uint8_t> digest) {
  std::vector<std::uint8_t> out;
  append_uvarint(out, code);
  append_uvarint(out, digest.size());
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

std::optional<Multihash> decode_multihash(std::span<const std::uint8_t> input) {
  const auto code = decode_uvarint(input);
  if (code.status != VarintStatus::kOk) return std::nullopt;
  input = input.subspan(code.length);
  const auto length = decode_uvarint(input);
  if (length.status != VarintStatus::kOk) return std::nullopt;
  input = input.subspan(length.length);
  if (length.value != input.size()) return std::nullopt;
  // A 36-byte record under identity is 0x00 0x24 and then the 36 bytes; under SHA-256 the digest
  // must be 32 bytes.
  if (code.value == kMultihashSha256) {
    if (input.size() != kSha256DigestBytes) return std::nullopt;
  } else if (code.value != kMultihashIdentity) {
    return std::nullopt;
  }
  return Multihash{code.value, input};
}

}  // namespace orvik::net
