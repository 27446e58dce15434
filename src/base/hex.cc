/*
 * Encodes bytes as two lower-case digits each through one shared table. It also decodes pairs of
 * digits of either case back into bytes.
 */
#include "base/hex.h"

namespace orvik::base {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void append_hex_byte(std::string& out, std::uint8_t byte) {
  // The high nibble goes first, so 0xA7 gives 'a' then '7'.
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0xF]);
}

void append_hex(std::string& out, std::string_view bytes) {
  // Reserving once avoids regrowth while digits are appended.
  out.reserve(out.size() + 2 * bytes.size());
  for (char c : bytes) append_hex_byte(out, static_cast<std::uint8_t>(c));
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  out.reserve(out.size() + 2 * bytes.size());
  for (std::uint8_t byte : bytes) append_hex_byte(out, byte);
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

void append_hex_number(std::string& out, std::uint32_t value) {
  // Starts at the top nibble and skips zero nibbles, stopping at shift 0 so that zero still writes
  // one digit. For example, 0x1F0 skips down to shift 8 and writes "1f0".
  int shift = 28;
  while (shift > 0 && ((value >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // Odd lengths were refused above, so hex[i + 1] is always in range.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit_value(hex[i]);
    const int low = hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "A7", high is 10 and low is 7, giving byte 0xA7.
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

}  // namespace orvik::base
