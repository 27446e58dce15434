/*
 * Writes and reads the length-prefixed, newline-terminated messages of multistream-select.
 * decode_message checks the prefix, then the body length and trailing newline, and reports how
 * many input bytes the message used.
 */
#include "net/multistream/wire.h"

#include "net/core/varint.h"

namespace orvik::net::multistream {

void append_message(std::vector<std::uint8_t>& out, std::string_view text) {
  // The length counts the newline, e.g. "na" is written as 3, 'n', 'a', '\n'.
  append_uvarint(out, text.size() + 1);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\n');
}

void append_list(std::vector<std::uint8_t>& out, std::span<const std::string> protocols) {
  std::vector<std::uint8_t> body;
  for (const auto& p : protocols) append_message(body, p);
  // The closing newline ends the outer body, so the whole list decodes as one valid message.
  body.push_back('\n');
  append_uvarint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

namespace {
Frame status_only(FrameStatus status) {
  Frame frame;
  frame.status = status;
  return frame;
}
}  // namespace

Frame decode_message(std::span<const std::uint8_t> input) {
  const auto length = decode_uvarint(input);
  if (length.status == VarintStatus::kIncomplete) {
    // Two prefix bytes are enough for any allowed length.
    return status_only(input.size() >= 2 ? FrameStatus::kInvalid : FrameStatus::kIncomplete);
  }
  // Zero is refused because a body must hold at least its newline.
  if (length.status != VarintStatus::kOk || length.value == 0 || length.value > kMaxMessage) {
    return status_only(FrameStatus::kInvalid);
  }
  const auto body = input.subspan(length.length);
  if (body.size() < length.value) return status_only(FrameStatus::kIncomplete);
  if (body[length.value - 1] != '\n') return status_only(FrameStatus::kInvalid);
  Frame frame;
  frame.status = FrameStatus::kMessage;
  frame.text.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length.value - 1));
  // Prefix bytes plus body, newline included.
  frame.consumed = length.length + static_cast<std::size_t>(length.value);
  return frame;
}

}  // namespace orvik::net::multistream
