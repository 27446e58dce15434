// The two messages of the block protocol "/orvik/file-transfer/1.0.0":
// BlockRequest (a file named by its digest, one block index) and BlockResponse
// (the bytes of one block), their exact compact JSON writers and their strict
// readers on the program's JSON record reader. Pure values and functions, any
// thread. A refusal comes back as json::ReadError, whose to_string() ends in
// " at line L column C".
#ifndef ORVIK_P2P_BLOCK_MESSAGES_H_
#define ORVIK_P2P_BLOCK_MESSAGES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_reader.h"

namespace orvik::p2p {

inline constexpr std::string_view FILE_TRANSFER_PROTOCOL = "/orvik/file-transfer/1.0.0";

struct BlockRequest {
  std::string file_hash;  // UTF-8; any text, the empty one included
  std::uint64_t block_index = 0;

  // Appends {"file_hash":"...","block_index":N} to `buffer`.
  static void serialize(const BlockRequest& request, std::string& buffer);
  static base::expected<BlockRequest, json::ReadError> deserialize(std::string_view bytes);

  friend bool operator==(const BlockRequest&, const BlockRequest&) = default;
};

struct BlockResponse {
  std::vector<std::uint8_t> data;

  // Appends {"data":[b0,b1,...]} to `buffer`.
  static void serialize(const BlockResponse& response, std::string& buffer);
  static base::expected<BlockResponse, json::ReadError> deserialize(std::string_view bytes);

  friend bool operator==(const BlockResponse&, const BlockResponse&) = default;
};

// Each reads exactly one message from the complete bytes a stream delivered.
base::expected<BlockRequest, json::ReadError> read_block_request(std::string_view bytes);
base::expected<BlockResponse, json::ReadError> read_block_response(std::string_view bytes);

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace orvik::p2p

#endif  // ORVIK_P2P_BLOCK_MESSAGES_H_
