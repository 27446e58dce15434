// Feeds arbitrary bytes to the DNS message reader. Whatever it accepts must
// write back out and read again to the same message.
#include <cstdint>
#include <cstdlib>

#include "net/mdns/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvik::net::mdns;
  auto message = parse_dns_message({data, size});
  if (!message) return 0;
  auto bytes = encode_dns_message(*message);
  if (!bytes) std::abort();
  auto again = parse_dns_message(*bytes);
  if (!again || !(*again == *message)) std::abort();
  return 0;
}
