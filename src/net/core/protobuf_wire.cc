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

// A protobuf varint: 7 bits a byte, at most 10 bytes, the tenth carrying only
// the 64th bit. Non-minimal forms are accepted, as protobuf readers do.
bool take_varint(std::span<const std::uint8_t>& rest, std::uint64_t& value) {
  value = 0;
  for (std::size_t i = 0; i < rest.size() && i < 10; ++i) {
    const std::uint8_t b = rest[i];
    if (i == 9 && b > 1) return false;  // past 64 bits
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      rest = rest.subspan(i + 1);
      return true;
    }
  }
  return false;  // the input ends inside the varint, or it runs past 10 bytes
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
