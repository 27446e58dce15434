// Hex text: what the writers give for bytes and for numbers, and which texts
// the reader takes back.
#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvik::base {
namespace {

// Views the string's characters as bytes without copying, so the span is valid only while text
// lives.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each case goes through the string overload, the span overload, append_hex after existing text,
// and append_hex_byte on the first byte.
TEST(Hex, WritesTwoLowerCaseDigitsAByte) {
  struct Case {
    const char* rule;
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"nothing", "", ""},
      {"every digit", "\x01\x23\x45\x67\x89\xab\xcd\xef", "0123456789abcdef"},
      {"NUL and the highest byte", std::string("\0\xff", 2), "00ff"},
      {"text", "C:\\|", "433a5c7c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(to_hex(c.bytes), c.hex);
    EXPECT_EQ(to_hex(as_bytes(c.bytes)), c.hex);
    // The leading "x" shows that append_hex adds after existing text instead of replacing it.
    std::string appended = "x";
    append_hex(appended, c.bytes);
    EXPECT_EQ(appended, "x" + c.hex);
    // append_hex_byte takes a single byte, so the empty case is skipped; otherwise it must match
    // the first two hex digits.
    if (!c.bytes.empty()) {
      std::string one;
      append_hex_byte(one, static_cast<std::uint8_t>(c.bytes[0]));
      EXPECT_EQ(one, c.hex.substr(0, 2));
    }
  }
}

// append_hex_number drops leading zeros but still writes one digit for zero, e.g. 0x10 gives "10"
// and 0 gives "0".
TEST(Hex, WritesNumbersWithoutLeadingZeros) {
  struct Case {
    std::uint32_t value;
    const char* hex;
  } cases[] = {
      {0, "0"}, {0x1, "1"}, {0x10, "10"}, {0x7f, "7f"}, {0x10ffff, "10ffff"}, {0xffffffff, "ffffffff"},
  };
  for (const auto& c : cases) {
    std::string out = "u";
    append_hex_number(out, c.value);
    EXPECT_EQ(out, std::string("u") + c.hex);
  }
}

// from_hex returns nullopt for an odd length or any non-hex character, spaces and signs included,
// while empty input gives an empty byte string rather than nullopt.
TEST(Hex, ReadsDigitsOfEitherCase) {
  struct Case {
    const char* rule;
    std::string hex;
    std::optional<std::string> bytes;
  } cases[] = {
      {"lower case", "00ff7c", std::string("\0\xff|", 3)},
      {"upper case", "00FF7C", std::string("\0\xff|", 3)},
      {"mixed case", "aBcD", "\xab\xcd"},
      {"nothing", "", ""},
      {"odd length", "abc", std::nullopt},
      {"a letter after f", "0g", std::nullopt},
      {"a space", "0 ", std::nullopt},
      {"a sign", "+1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(from_hex(c.hex), c.bytes);
  }
}

// The characters just outside each digit range ('/' and ':', '`' and 'g', '@' and 'G'), as well as
// the bytes 0 and 0xff, all map to -1.
TEST(Hex, DigitValuesAndTheirNeighbours) {
  struct Case {
    char c;
    int value;
  } cases[] = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'\0', -1}, {'\xff', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.value) << c.c;
}

}  // namespace
}  // namespace orvik::base
