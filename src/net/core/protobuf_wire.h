// The protobuf wire rules that libp2p's messages need (the public key record,
// the Noise handshake payload, the gossipsub RPC): varint, length-delimited
// and fixed-size fields, written and read. Varints here follow protobuf, not
// multiformats: up to 10 bytes, any value that fits in 64 bits. Pure code; the
// reader never reads past its input and refuses malformed fields.
#ifndef ORVIK_NET_CORE_PROTOBUF_WIRE_H_
#define ORVIK_NET_CORE_PROTOBUF_WIRE_H_

#include <cstdint>
#include <span>
#include <vector>

namespace orvik::net {

inline constexpr std::uint32_t kWireVarint = 0;
inline constexpr std::uint32_t kWireFixed64 = 1;
inline constexpr std::uint32_t kWireLengthDelimited = 2;
inline constexpr std::uint32_t kWireFixed32 = 5;

void append_varint_field(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint64_t value);
void append_bytes_field(std::vector<std::uint8_t>& out, std::uint32_t field, std::span<const std::uint8_t> value);

struct ProtobufField {
  std::uint32_t number = 0;
  std::uint32_t wire_type = 0;
  std::uint64_t varint = 0;              // wire type 0
  std::span<const std::uint8_t> bytes;   // wire types 2, 1 and 5 (points into the input)
};

// Walks the fields of one message, each read whole (so a field the caller
// does not know is skipped by going on). next() returns false at the end of
// the input or on a malformed field: a field number of 0 or past 2^29 - 1, a
// group or reserved wire type, a varint past 10 bytes or 64 bits, a length
// past the input. error() tells which.
class ProtobufReader {
 public:
  explicit ProtobufReader(std::span<const std::uint8_t> input) : rest_(input) {}
  bool next(ProtobufField& field);
  bool error() const { return error_; }

 private:
  std::span<const std::uint8_t> rest_;
  bool error_ = false;
};

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_PROTOBUF_WIRE_H_
