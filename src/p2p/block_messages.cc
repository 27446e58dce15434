#include "p2p/block_messages.h"

#include "json/compact_writer.h"

namespace orvik::p2p {
namespace {

constexpr json::FieldSpec kRequestFields[] = {
    {"file_hash", json::FieldKind::kString, "a string"},
    {"block_index", json::FieldKind::kU64, "u64"},
};
constexpr json::RecordSpec kRequestSpec{"BlockRequest", kRequestFields};

constexpr json::FieldSpec kResponseFields[] = {
    {"data", json::FieldKind::kByteArray, "a sequence"},
};
constexpr json::RecordSpec kResponseSpec{"BlockResponse", kResponseFields};

// Length of the decimal digits of 0..255.
std::size_t digits(std::uint8_t b) { return b >= 100 ? 3 : b >= 10 ? 2 : 1; }

// Writes the digits of `b` at `out`; returns the position after them.
char* put_byte(char* out, std::uint8_t b) {
  if (b >= 100) *out++ = static_cast<char>('0' + b / 100);
  if (b >= 10) *out++ = static_cast<char>('0' + b / 10 % 10);
  *out++ = static_cast<char>('0' + b % 10);
  return out;
}

}  // namespace

void BlockRequest::serialize(const BlockRequest& request, std::string& buffer) {
  buffer.push_back('{');
  json::append_key(buffer, "file_hash");
  json::append_string(buffer, request.file_hash);
  buffer.push_back(',');
  json::append_key(buffer, "block_index");
  json::append_u64(buffer, request.block_index);
  buffer.push_back('}');
}

void BlockResponse::serialize(const BlockResponse& response, std::string& buffer) {
  // The engine writes a 65,536-byte block for every request: size the text
  // once and fill it in place rather than growing it digit by digit.
  std::size_t length = response.data.empty() ? 0 : response.data.size() - 1;  // commas
  for (std::uint8_t b : response.data) length += digits(b);
  buffer.reserve(buffer.size() + length + 16);
  buffer.push_back('{');
  json::append_key(buffer, "data");
  buffer.push_back('[');
  const std::size_t start = buffer.size();
  buffer.resize(start + length);
  char* out = buffer.data() + start;
  for (std::size_t i = 0; i < response.data.size(); ++i) {
    if (i != 0) *out++ = ',';
    out = put_byte(out, response.data[i]);
  }
  buffer.push_back(']');
  buffer.push_back('}');
}

json::ReadResult<BlockRequest> read_block_request(std::string_view bytes) {
  auto read = json::read_record(bytes, kRequestSpec);
  if (!read) return read.error();
  auto& values = read.value();
  return BlockRequest{std::move(std::get<std::string>(values[0])), std::get<std::uint64_t>(values[1])};
}

json::ReadResult<BlockResponse> read_block_response(std::string_view bytes) {
  auto read = json::read_record(bytes, kResponseSpec);
  if (!read) return read.error();
  return BlockResponse{std::move(std::get<std::vector<std::uint8_t>>(read.value()[0]))};
}

json::ReadResult<BlockRequest> BlockRequest::deserialize(std::string_view bytes) { return read_block_request(bytes); }

json::ReadResult<BlockResponse> BlockResponse::deserialize(std::string_view bytes) {
  return read_block_response(bytes);
}

}  // namespace orvik::p2p
