// The (peer id, address) pairs that mDNS discovery has learned, each with the
// time its announced time-to-live runs out. Pure bookkeeping with the time
// passed in; owned and called only by the mDNS member on the swarm's task.
#ifndef ORVIK_NET_MDNS_PEER_TABLE_H_
#define ORVIK_NET_MDNS_PEER_TABLE_H_

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "net/core/multiaddr.h"
#include "net/core/peer_id.h"

namespace orvik::net::mdns {

using Clock = std::chrono::steady_clock;
using PeerAddress = std::pair<PeerId, Multiaddr>;

class PeerTable {
 public:
  // Records a pair seen valid until `expiry`. True when the pair is new; a
  // known pair only has its expiry moved to the later of the two.
  bool observe(const PeerId& peer, const Multiaddr& address, Clock::time_point expiry);

  // Drops and returns, in the order they were learned, the pairs whose expiry
  // is at or before `now`.
  std::vector<PeerAddress> take_expired(Clock::time_point now);

  // The earliest expiry of the pairs held, if any.
  std::optional<Clock::time_point> next_expiry() const;

  // The addresses held for `peer`, in the order they were learned.
  std::vector<Multiaddr> addresses_of(const PeerId& peer) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    PeerId peer;
    Multiaddr address;
    Clock::time_point expiry;
  };
  std::vector<Entry> entries_;  // in the order learned; a LAN holds few peers
};

}  // namespace orvik::net::mdns

#endif  // ORVIK_NET_MDNS_PEER_TABLE_H_
