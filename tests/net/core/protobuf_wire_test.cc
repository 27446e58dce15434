/*
 * Checks the protobuf wire reader and writer. walk drives ProtobufReader::next until it returns
 * false, records each field as text, then reads error() to tell a clean end from a failure.
 * Because fields are recorded as they arrive, a case also shows which good fields came before a
 * bad one. The writer test encodes fields and walks them back.
 */
#include "net/core/protobuf_wire.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hex.h"

namespace orvik::net {
namespace {

using testing::from_hex;
using testing::to_hex;

// Every field of `hex`, as "number/wire type=value" (varints in decimal,
// the rest in hex), and whether the walk ended on an error.
struct Walk {
  std::vector<std::string> fields;
  bool error = false;
};

// next returns false both at the end and on failure, so error() must be read after the loop to
// tell them apart.
Walk walk(const char* hex) {
  const auto bytes = from_hex(hex);
  ProtobufReader reader(bytes);
  ProtobufField field;
  Walk out;
  while (reader.next(field)) {
    // Fixed 64, fixed 32 and length-delimited fields are all printed as hex of their bytes.
    std::string value = field.wire_type == kWireVarint ? std::to_string(field.varint) : to_hex(field.bytes);
    out.fields.push_back(std::to_string(field.number) + "/" + std::to_string(field.wire_type) + "=" + value);
  }
  out.error = reader.error();
  return out;
}

struct WalkCase {
  const char* name;
  const char* hex;
  std::vector<std::string> fields;
  bool error;
};

// A tag is number × 8 + wire type: 0x08 is 1/0, 0x12 is 2/2, 0x19 is 3/1 and 0x25 is 4/5. Unlike
// the multiformats decoder, this reader accepts non-minimal varints, and it refuses field number
// 0, groups (wire type 3) and wire type 6.
TEST(ProtobufReader, ReadsEveryWireTypeAndRefusesMalformedFields) {
  const WalkCase cases[] = {
      {"empty message", "", {}, false},
      {"varint and bytes", "08 96 01 12 03 616263", {"1/0=150", "2/2=616263"}, false},
      {"fixed 64 and 32", "19 0102030405060708 25 0a0b0c0d", {"3/1=0102030405060708", "4/5=0a0b0c0d"}, false},
      {"largest field number", "f8ffffff0f 01", {"536870911/0=1"}, false},
      // Protobuf varints take 10 bytes and any 64-bit value, unlike multiformats ones.
      {"ten-byte varint of 2^64 - 1", "08 ffffffffffffffffff01", {"1/0=18446744073709551615"}, false},
      {"non-minimal varint", "08 8100", {"1/0=1"}, false},
      {"varint past 64 bits", "08 ffffffffffffffffff02", {}, true},
      {"varint past 10 bytes", "08 ffffffffffffffffff8001", {}, true},
      {"input ends in a varint", "08 ff", {}, true},
      {"length past the input", "0a 05 6162", {}, true},
      {"fixed 64 cut short", "09 01020304", {}, true},
      {"field number 0", "00 01", {}, true},
      {"field number past 2^29 - 1", "8080808010 01", {}, true},
      {"group start", "0b", {}, true},
      {"reserved wire type 6", "0e 01", {}, true},
      {"good field, then a bad one", "08 01 0f", {"1/0=1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk w = walk(c.hex);
    EXPECT_EQ(w.fields, c.fields);
    EXPECT_EQ(w.error, c.error);
  }
}

TEST(ProtobufWriter, FieldsReadBackAsWritten) {
  std::vector<std::uint8_t> out;
  append_varint_field(out, 1, 150);
  // ~0 needs all ten bytes. Its tag 0x38 is 7 × 8 + 0.
  append_varint_field(out, 7, ~std::uint64_t{0});
  const std::vector<std::uint8_t> text = {'a', 'b', 'c'};
  append_bytes_field(out, 2, text);
  EXPECT_EQ(to_hex(out), "089601" "38ffffffffffffffffff01" "1203616263");
  const Walk w = walk(to_hex(out).c_str());
  EXPECT_EQ(w.fields, (std::vector<std::string>{"1/0=150", "7/0=18446744073709551615", "2/2=616263"}));
  EXPECT_FALSE(w.error);
}

}  // namespace
}  // namespace orvik::net
