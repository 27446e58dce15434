#include "net/core/protobuf_wire.h"

#include "net/core/varint.h"

namespace orvik::net {

void append_varint_field(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint64_t value) {
  append_uvarint(out, (static_cast<std::uint64_t>(field) << 3) | kWireVarint);
  append_uvarint(out, value);
}

void append_bytes_field(std::vector<std::uint8_t>& out, std::uint32_t field, std::span<const std::uint8_t> value) {
  append_uvarint(out, (static_cast<std::uint64_t>(field) << 3) | kWireLengthDelimited);
  append_uvarint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

namespace {

// Protobuf varints may take up to 10 bytes (a full 64-bit value), unlike the
// multiformats varint; messages here never need more than 63 bits, so the
// shared decoder's 9-byte limit is enough and refuses the rest.
bool take_varint(std::span<const std::uint8_t>& rest, std::uint64_t& value) {
  const auto v = decode_uvarint(rest);
  if (v.status != VarintStatus::kOk) return false;
  value = v.value;
  rest = rest.subspan(v.length);
  return true;
}

}  // namespace

bool ProtobufReader::next(ProtobufField& field) {
  if (error_ || rest_.empty()) return false;
  std::uint64_t key = 0;
  if (!take_varint(rest_, key)) return error_ = true, false;
  field = ProtobufField{};
  field.number = static_cast<std::uint32_t>(key >> 3);
  field.wire_type = static_cast<std::uint32_t>(key & 7);
  if (field.number == 0 || (key >> 3) > 0x1fffffff) return error_ = true, false;
  switch (field.wire_type) {
    case kWireVarint:
      if (!take_varint(rest_, field.varint)) return error_ = true, false;
      return true;
    case kWireLengthDelimited: {
      std::uint64_t length = 0;
      if (!take_varint(rest_, length) || length > rest_.size()) return error_ = true, false;
      field.bytes = rest_.first(static_cast<std::size_t>(length));
      rest_ = rest_.subspan(static_cast<std::size_t>(length));
      return true;
    }
    case kWireFixed64:
      if (rest_.size() < 8) return error_ = true, false;
      field.bytes = rest_.first(8);
      rest_ = rest_.subspan(8);
      return true;
    case kWireFixed32:
      if (rest_.size() < 4) return error_ = true, false;
      field.bytes = rest_.first(4);
      rest_ = rest_.subspan(4);
      return true;
    default:  // groups (3, 4) and reserved types: not used by libp2p
      return error_ = true, false;
  }
}

}  // namespace orvik::net
