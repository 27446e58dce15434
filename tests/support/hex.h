// Test support: hex text <-> bytes, for tables of wire vectors, on the base
// hex writer and reader. Spaces may group the digits of a table's hex.
#ifndef ORVIK_TESTS_SUPPORT_HEX_H_
#define ORVIK_TESTS_SUPPORT_HEX_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"

namespace orvik::net::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  const std::string bytes = base::from_hex(digits).value();  // throws on a malformed table entry
  return {bytes.begin(), bytes.end()};
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) { return base::to_hex(bytes); }

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace orvik::net::testing

#endif  // ORVIK_TESTS_SUPPORT_HEX_H_
