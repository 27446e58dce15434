/*
 * Encodes and decodes the 12-byte Yamux header with explicit shifts, so the byte order is
 * big-endian whatever the host's. Decoding checks only version and type; flags, stream id and
 * length are left for the multiplexer to judge.
 */
#include "net/yamux/frame.h"

namespace orvik::net::yamux {

namespace {

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Most significant byte first: 0x00040000 (256 KiB) is written as 00 04 00 00.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Each byte is widened to uint32_t before shifting, so p[0] << 24 cannot overflow a promoted int.
std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

HeaderBytes encode_header(const FrameHeader& header) {
  HeaderBytes out{};
  out[0] = kVersion;
  out[1] = static_cast<std::uint8_t>(header.type);
  put_u16(&out[2], header.flags);
  put_u32(&out[4], header.stream_id);
  put_u32(&out[8], header.length);
  return out;
}

std::optional<FrameHeader> decode_header(std::span<const std::uint8_t, kHeaderSize> bytes) {
  if (bytes[0] != kVersion) return std::nullopt;
  // The types run without gaps from 0 to kGoAway (3), so one upper bound rejects every unknown
  // type; a type byte of 4 gives nullopt.
  if (bytes[1] > static_cast<std::uint8_t>(FrameType::kGoAway)) return std::nullopt;
  FrameHeader h;
  h.type = static_cast<FrameType>(bytes[1]);
  h.flags = get_u16(&bytes[2]);
  h.stream_id = get_u32(&bytes[4]);
  h.length = get_u32(&bytes[8]);
  return h;
}

}  // namespace orvik::net::yamux
