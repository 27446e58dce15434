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

// Decimal digits of 0..255, written without a call per byte: the engine's
// answer alone has 65,536 of them.
void append_byte(std::string& out, std::uint8_t b) {
  if (b >= 100) out.push_back(static_cast<char>('0' + b / 100));
  if (b >= 10) out.push_back(static_cast<char>('0' + b / 10 % 10));
  out.push_back(static_cast<char>('0' + b % 10));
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
  buffer.push_back('{');
  json::append_key(buffer, "data");
  buffer.push_back('[');
  for (std::size_t i = 0; i < response.data.size(); ++i) {
    if (i != 0) buffer.push_back(',');
    append_byte(buffer, response.data[i]);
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
