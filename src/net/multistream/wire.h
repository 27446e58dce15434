// multistream-select 1.0.0 message framing: <varint length><text>"\n", the
// length counting the newline, at most kMaxMessage bytes.
// Reader and writer side by side; pure code, used by multistream.h.
#ifndef ORVIK_NET_MULTISTREAM_WIRE_H_
#define ORVIK_NET_MULTISTREAM_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::net::multistream {

inline constexpr std::string_view kHeader = "/multistream/1.0.0";
inline constexpr std::string_view kNotAvailable = "na";
inline constexpr std::string_view kList = "ls";
inline constexpr std::size_t kMaxMessage = 1024;

// Appends one message: the length prefix, `text` and the newline.
void append_message(std::vector<std::uint8_t>& out, std::string_view text);

// The answer to "ls": one message whose body lists each protocol as a
// message of its own, followed by a newline.
void append_list(std::vector<std::uint8_t>& out, std::span<const std::string> protocols);

enum class FrameStatus {
  kMessage,     // text and consumed are set
  kIncomplete,  // read more
  kInvalid,     // bad length prefix, empty, too long or no trailing newline
};

struct Frame {
  FrameStatus status = FrameStatus::kInvalid;
  std::string text;  // without the newline
  std::size_t consumed = 0;
};

// Decodes the first message of `input`. An oversized length is refused as
// soon as the prefix is read, so a reader never buffers more than one
// message's worth.
Frame decode_message(std::span<const std::uint8_t> input);

}  // namespace orvik::net::multistream

#endif  // ORVIK_NET_MULTISTREAM_WIRE_H_
