// Feeds arbitrary bytes through the DNS reader into the mDNS answer reader.
// Every address it returns must be a non-empty multiaddr without a /p2p
// ending, of a peer other than the local one, and must survive being
// announced again and read back.
#include <cstdint>
#include <cstdlib>

#include "net/mdns/dns_message.h"
#include "net/mdns/records.h"

using namespace orvik::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PeerId local = *PeerId::parse("12D3KooWDxPfusTtFkgtTn5kqV3G3P5E7BDJ4KpubUrbWBKDK53D");
  auto message = mdns::parse_dns_message({data, size});
  if (!message) return 0;
  for (const auto& found : mdns::read_peer_answer(*message, local)) {
    if (found.address.empty() || found.address.peer_id() || found.peer == local || found.ttl.count() == 0)
      std::abort();
    Multiaddr one[] = {found.address};
    auto again = mdns::make_peer_answer(found.peer, "x", one, found.ttl);
    if (!again) continue;  // too long to announce
    auto back = mdns::read_peer_answer(*mdns::parse_dns_message(*again), local);
    if (back.size() != 1 || back[0].address != found.address || back[0].peer != found.peer) std::abort();
  }
  return 0;
}
