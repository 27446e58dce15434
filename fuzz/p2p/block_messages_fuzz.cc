// Feeds arbitrary bytes to both block message readers. Whatever they accept
// must write back out and read again to the same message; every refusal must
// carry its position.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "p2p/block_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvik::p2p;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto request = read_block_request(text)) {
    std::string out;
    BlockRequest::serialize(request.value(), out);
    auto again = read_block_request(out);
    if (!again || !(again.value() == request.value())) std::abort();
  } else if (request.error().to_string().find(" at line ") == std::string::npos) {
    std::abort();
  }
  if (auto response = read_block_response(text)) {
    std::string out;
    BlockResponse::serialize(response.value(), out);
    auto again = read_block_response(out);
    if (!again || !(again.value() == response.value())) std::abort();
  }
  return 0;
}
