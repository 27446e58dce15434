/*
 * Checks multiformats unsigned varints: encoding, decoding with the value and bytes consumed, and
 * the status for bad input. Running out of input is kIncomplete, while padded forms or more than
 * 63 bits of value are kInvalid.
 */
#include "net/core/varint.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace orvik::net {
namespace {

using testing::from_hex;
using testing::to_hex;

struct VarintCase {
  std::uint64_t value;
  const char* hex;
};

// Example: 300 = 2 × 128 + 44, so the low group 44 with the continuation bit set is 0xac, followed
// by 0x02. 2^63 − 1 takes nine bytes, the longest accepted form.
TEST(Varint, EncodesAndDecodesKnownForms) {
  const VarintCase cases[] = {
      {0, "00"},       {1, "01"},         {127, "7f"},       {128, "8001"},
      {255, "ff01"},   {300, "ac02"},     {16384, "808001"}, {421, "a503"},
      {(1ull << 63) - 1, "ffffffffffffffff7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(to_hex(encode_uvarint(c.value)), c.hex);
    const auto bytes = from_hex(c.hex);
    const auto d = decode_uvarint(bytes);
    ASSERT_EQ(d.status, VarintStatus::kOk);
    EXPECT_EQ(d.value, c.value);
    EXPECT_EQ(d.length, bytes.size());
  }
}

// length counts only the bytes consumed, so a caller can carry on from the byte that follows.
TEST(Varint, StopsAtTheFirstByteWithoutContinuationBit) {
  const auto bytes = from_hex("ac02ff");
  const auto d = decode_uvarint(bytes);
  ASSERT_EQ(d.status, VarintStatus::kOk);
  EXPECT_EQ(d.value, 300u);
  EXPECT_EQ(d.length, 2u);
}

struct BadVarint {
  const char* name;
  const char* hex;
  VarintStatus status;
};

// A tenth byte is never accepted, so nine continuation bytes are already kInvalid and not
// kIncomplete.
TEST(Varint, RefusesTruncatedPaddedAndOverlongInput) {
  const BadVarint cases[] = {
      {"empty input", "", VarintStatus::kIncomplete},
      {"ends inside", "8080", VarintStatus::kIncomplete},
      {"padded zero group", "8000", VarintStatus::kInvalid},
      {"padded one", "8180808000", VarintStatus::kInvalid},
      {"ten bytes (64 bits)", "ffffffffffffffffff01", VarintStatus::kInvalid},
      {"nine continuation bytes", "ffffffffffffffffff", VarintStatus::kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_uvarint(from_hex(c.hex)).status, c.status);
  }
}

}  // namespace
}  // namespace orvik::net
