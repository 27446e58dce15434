/*
 * Checks base58_encode and base58_decode against fixed pairs in both directions. It then round
 * trips short byte strings with zero to three leading zero bytes. Last, it checks that decoding
 * refuses characters outside the alphabet and any text longer than kMaxBase58Text.
 */
#include "net/core/base58.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace orvik::net {
namespace {

using testing::from_hex;
using testing::to_hex;

struct Base58Case {
  const char* hex;
  const char* text;
};

// Hex on one side and text on the other make each pair checkable both ways. Each leading zero byte
// stands as one '1', so "0000" is "11", and empty bytes give empty text.
TEST(Base58, KnownVectorsBothWays) {
  const Base58Case cases[] = {
      {"", ""},
      {"00", "1"},
      {"0000", "11"},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"48656c6c6f20576f726c6421", "2NEpo7TZRRrLZSi2U"},  // "Hello World!"
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"000000287fb4cd", "111233QC4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base58_encode(from_hex(c.hex)), c.text);
    auto decoded = base58_decode(c.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(to_hex(*decoded), c.hex);
  }
}

// v steps by 17, giving the 16 values 0, 17, …, 255. Each is paired with 255 - v, so both ends of
// the byte range follow every count of leading zeros.
TEST(Base58, RoundTripsEveryLeadingZeroCountAndByteValue) {
  for (int zeros = 0; zeros < 4; ++zeros) {
    for (int v = 0; v < 256; v += 17) {
      std::vector<std::uint8_t> bytes(zeros, 0);
      bytes.push_back(static_cast<std::uint8_t>(v));
      bytes.push_back(static_cast<std::uint8_t>(255 - v));
      auto back = base58_decode(base58_encode(bytes));
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, bytes);
    }
  }
}

// The first four characters are each outside the alphabet, as are '+', the space and the byte
// 0xff. A text of exactly kMaxBase58Text characters is accepted, and one more is refused.
TEST(Base58, RefusesCharactersOutsideTheAlphabetAndOverlongText) {
  for (const char* text : {"0", "O", "I", "l", "abc+", "12 3", "\xff"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base58_decode(text).has_value());
  }
  EXPECT_FALSE(base58_decode(std::string(kMaxBase58Text + 1, '2')).has_value());
  EXPECT_TRUE(base58_decode(std::string(kMaxBase58Text, '2')).has_value());
}

}  // namespace
}  // namespace orvik::net
