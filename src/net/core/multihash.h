// Multihash: <varint code><varint digest length><digest>, as peer ids carry
// them. Only the two codes peer ids use are known here: identity (0x00) and
// SHA-256 (0x12, 32-byte digest). Pure code.
#ifndef ORVIK_NET_CORE_MULTIHASH_H_
#define ORVIK_NET_CORE_MULTIHASH_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvik::net {

inline constexpr std::uint64_t kMultihashIdentity = 0x00;
inline constexpr std::uint64_t kMultihashSha256 = 0x12;
inline constexpr std::size_t kSha256DigestBytes = 32;

struct Multihash {
  std::uint64_t code = 0;
  std::span<const std::uint8_t> digest;  // points into the decoded input
};

std::vector<std::uint8_t> encode_multihash(std::uint64_t code, std::span<const std::uint8_t> digest);

// Decodes a multihash that spans all of `input`. Refuses unknown codes, a
// SHA-256 digest of the wrong size and any bytes left over.
std::optional<Multihash> decode_multihash(std::span<const std::uint8_t> input);

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_MULTIHASH_H_
