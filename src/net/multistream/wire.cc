#include "net/multistream/wire.h"

#include "net/core/varint.h"

namespace orvik::net {

void append_multistream_message(std::vector<std::uint8_t>& out, std::string_view text) {
  append_uvarint(out, text.size() + 1);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\n');
}

void append_multistream_list(std::vector<std::uint8_t>& out, std::span<const std::string> protocols) {
  std::vector<std::uint8_t> body;
  for (const auto& p : protocols) append_multistream_message(body, p);
  body.push_back('\n');
  append_uvarint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

namespace {
MultistreamFrame status_only(MultistreamFrameStatus status) {
  MultistreamFrame frame;
  frame.status = status;
  return frame;
}
}  // namespace

MultistreamFrame decode_multistream_message(std::span<const std::uint8_t> input) {
  const auto length = decode_uvarint(input);
  if (length.status == VarintStatus::kIncomplete) {
    // Two prefix bytes are enough for any allowed length.
    return status_only(input.size() >= 2 ? MultistreamFrameStatus::kInvalid : MultistreamFrameStatus::kIncomplete);
  }
  if (length.status != VarintStatus::kOk || length.value == 0 || length.value > kMaxMultistreamMessage) {
    return status_only(MultistreamFrameStatus::kInvalid);
  }
  const auto body = input.subspan(length.length);
  if (body.size() < length.value) return status_only(MultistreamFrameStatus::kIncomplete);
  if (body[length.value - 1] != '\n') return status_only(MultistreamFrameStatus::kInvalid);
  MultistreamFrame frame;
  frame.status = MultistreamFrameStatus::kMessage;
  frame.text.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length.value - 1));
  frame.consumed = length.length + static_cast<std::size_t>(length.value);
  return frame;
}

}  // namespace orvik::net
