// Yamux wire format ("/yamux/1.0.0"): the 12-byte frame header, its field
// values, and the reader and writer of the header side by side. Pure code.
//
// Header, all fields big-endian:
//   version u8 (always 0) | type u8 | flags u16 | stream id u32 | length u32
// Length is the payload size for Data, the window delta for WindowUpdate, the
// opaque value for Ping and the error code for GoAway; only Data carries a
// payload. Stream id 0 is the session itself (Ping and GoAway only).
#ifndef ORVIK_NET_YAMUX_FRAME_H_
#define ORVIK_NET_YAMUX_FRAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvik::net::yamux {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint8_t kVersion = 0;

enum class FrameType : std::uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };

inline constexpr std::uint16_t kFlagSyn = 0x1;
inline constexpr std::uint16_t kFlagAck = 0x2;
inline constexpr std::uint16_t kFlagFin = 0x4;
inline constexpr std::uint16_t kFlagRst = 0x8;
inline constexpr std::uint16_t kKnownFlags = kFlagSyn | kFlagAck | kFlagFin | kFlagRst;

// GoAway codes.
inline constexpr std::uint32_t kGoAwayNormal = 0;
inline constexpr std::uint32_t kGoAwayProtocolError = 1;
inline constexpr std::uint32_t kGoAwayInternalError = 2;

inline constexpr std::uint32_t kSessionStreamId = 0;
inline constexpr std::uint32_t kInitialStreamWindow = 256 * 1024;

struct FrameHeader {
  FrameType type = FrameType::kData;
  std::uint16_t flags = 0;
  std::uint32_t stream_id = 0;
  std::uint32_t length = 0;

  bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
  bool operator==(const FrameHeader&) const = default;
};

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

HeaderBytes encode_header(const FrameHeader& header);

// nullopt for a version other than 0 or an unknown type. Unknown flag bits
// are kept (the caller ignores them).
std::optional<FrameHeader> decode_header(std::span<const std::uint8_t, kHeaderSize> bytes);

}  // namespace orvik::net::yamux

#endif  // ORVIK_NET_YAMUX_FRAME_H_
