// Base58btc (the Bitcoin alphabet) as peer ids use for their text form.
// Pure code. Decoding refuses characters outside the alphabet and texts over
// kMaxBase58Text characters (the conversion is quadratic in the length).
#ifndef ORVIK_NET_CORE_BASE58_H_
#define ORVIK_NET_CORE_BASE58_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::net {

inline constexpr std::size_t kMaxBase58Text = 1024;

std::string base58_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text);

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_BASE58_H_
