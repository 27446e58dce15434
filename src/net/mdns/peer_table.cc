/*
 * Keeps learned (peer, address) pairs in a plain vector in the order they arrived. observe()
 * deduplicates by the pair. take_expired(), next_expiry() and addresses_of() each scan the vector
 * linearly.
 */
#include "net/mdns/peer_table.h"

#include <algorithm>

namespace orvik::net::mdns {

bool PeerTable::observe(const PeerId& peer, const Multiaddr& address, Clock::time_point expiry) {
  for (auto& entry : entries_) {
    if (entry.peer == peer && entry.address == address) {
      // A late-arriving shorter time-to-live never shortens an existing expiry.
      entry.expiry = std::max(entry.expiry, expiry);
      return false;
    }
  }
  entries_.push_back({peer, address, expiry});
  return true;
}

std::vector<PeerAddress> PeerTable::take_expired(Clock::time_point now) {
  std::vector<PeerAddress> expired;
  std::erase_if(entries_, [&](Entry& entry) {
    // An expiry equal to `now` counts as expired.
    if (entry.expiry > now) return false;
    // Moving out of an entry is fine because returning true erases it.
    expired.emplace_back(std::move(entry.peer), std::move(entry.address));
    return true;
  });
  return expired;
}

std::optional<Clock::time_point> PeerTable::next_expiry() const {
  std::optional<Clock::time_point> next;
  for (const auto& entry : entries_)
    if (!next || entry.expiry < *next) next = entry.expiry;
  return next;
}

std::vector<Multiaddr> PeerTable::addresses_of(const PeerId& peer) const {
  std::vector<Multiaddr> out;
  for (const auto& entry : entries_)
    if (entry.peer == peer) out.push_back(entry.address);
  return out;
}

}  // namespace orvik::net::mdns
