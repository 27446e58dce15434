// Hex text: the one writer of lower-case hex digits (share links, file
// digests, the escapes of the JSON writer and of the display texts) and the
// one reader of hex digits of either case. Pure functions; any thread.
#ifndef ORVIK_BASE_HEX_H_
#define ORVIK_BASE_HEX_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvik::base {

// Appends the two lower-case hex digits of `byte`.
void append_hex_byte(std::string& out, std::uint8_t byte);

// Appends two lower-case hex digits for each byte of `bytes`.
void append_hex(std::string& out, std::string_view bytes);
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);

// `bytes` as lower-case hex, two digits a byte.
std::string to_hex(std::string_view bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);

// Appends `value` in lower-case hex without leading zeros ("0" for zero).
void append_hex_number(std::string& out, std::uint32_t value);

// The value of one hex digit of either case, or -1 for any other character.
int hex_digit_value(char c);

// The bytes written as `hex`, two digits of either case a byte; nullopt when
// the length is odd or a character is not a hex digit.
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace orvik::base

#endif  // ORVIK_BASE_HEX_H_
