#include "p2p/block_messages.h"

#include <array>
#include <cstring>
#include <span>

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

// The text of every byte value followed by a comma ("0,", "17,", "255,"),
// padded to four characters, and its length.
struct ByteText {
  char text[4];
  std::uint8_t length;
};

constexpr std::array<ByteText, 256> make_byte_texts() {
  std::array<ByteText, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    ByteText t{{',', ',', ',', ','}, 0};
    std::uint8_t n = 0;
    if (b >= 100) t.text[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) t.text[n++] = static_cast<char>('0' + b / 10 % 10);
    t.text[n++] = static_cast<char>('0' + b % 10);
    t.length = static_cast<std::uint8_t>(n + 1);  // with its comma
    table[b] = t;
  }
  return table;
}

constexpr std::array<ByteText, 256> kByteTexts = make_byte_texts();

// Whether the eight bytes of `data` from `i` are all zero.
bool eight_zeros_at(std::span<const std::uint8_t> data, std::size_t i) {
  if (i + 8 > data.size()) return false;
  std::uint64_t word;
  std::memcpy(&word, data.data() + i, 8);
  return word == 0;
}

// The length of the elements of `data`, each followed by a comma.
std::size_t elements_length(std::span<const std::uint8_t> data) {
  std::size_t length = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    if (eight_zeros_at(data, i)) {
      length += 16;
      i += 8;
    } else {
      length += kByteTexts[data[i++]].length;
    }
  }
  return length;
}

// Writes the elements of `data`, each followed by a comma, at `out`; returns
// the end. Runs of eight zero bytes are written eight at a time.
char* put_elements(char* out, std::span<const std::uint8_t> data) {
  static constexpr char kEightZeros[] = "0,0,0,0,0,0,0,0,";
  std::size_t i = 0;
  while (i < data.size()) {
    if (eight_zeros_at(data, i)) {
      std::memcpy(out, kEightZeros, 16);
      out += 16;
      i += 8;
      continue;
    }
    const ByteText& t = kByteTexts[data[i++]];
    std::memcpy(out, t.text, 4);
    out += t.length;
  }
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
  const std::size_t length = elements_length(response.data);  // every element with its comma
  buffer.reserve(buffer.size() + length + 16);
  buffer.append("{\"data\":[");
  const std::size_t start = buffer.size();
  // Three spare bytes: each element is written as four characters.
  buffer.resize(start + length + 3);
  char* end = put_elements(buffer.data() + start, response.data);
  buffer.resize(static_cast<std::size_t>(end - buffer.data()));
  if (!response.data.empty()) buffer.pop_back();  // the last comma
  buffer.append("]}");
}

base::expected<BlockRequest, json::ReadError> read_block_request(std::string_view bytes) {
  auto read = json::read_record(bytes, kRequestSpec);
  if (!read) return base::unexpected(std::move(read.error()));
  auto& values = read.value();
  return BlockRequest{std::move(std::get<std::string>(values[0])), std::get<std::uint64_t>(values[1])};
}

base::expected<BlockResponse, json::ReadError> read_block_response(std::string_view bytes) {
  auto read = json::read_record(bytes, kResponseSpec);
  if (!read) return base::unexpected(std::move(read.error()));
  return BlockResponse{std::move(std::get<std::vector<std::uint8_t>>(read.value()[0]))};
}

base::expected<BlockRequest, json::ReadError> BlockRequest::deserialize(std::string_view bytes) {
  return read_block_request(bytes);
}

base::expected<BlockResponse, json::ReadError> BlockResponse::deserialize(std::string_view bytes) {
  return read_block_response(bytes);
}

}  // namespace orvik::p2p
