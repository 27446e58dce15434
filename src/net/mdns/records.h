// The libp2p mDNS records on top of DNS messages: the query for peers, the
// answer announcing this node, and reading the peers' addresses out of an
// answer. Pure code (no I/O); the per-interface discovery task and the fuzz
// target call it. Constants of the wire live here, beside reader and writer.
#ifndef ORVIK_NET_MDNS_RECORDS_H_
#define ORVIK_NET_MDNS_RECORDS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/mdns/dns_message.h"
#include "net/core/multiaddr.h"
#include "net/core/peer_id.h"

namespace orvik::net::mdns {

inline constexpr std::string_view kServiceName = "_p2p._udp.local";
inline constexpr std::string_view kDnsaddrPrefix = "dnsaddr=";
inline constexpr const char* kGroupAddress = "224.0.0.251";
inline constexpr std::uint16_t kPort = 5353;
// Time-to-live put on the records this node announces.
inline constexpr std::chrono::seconds kRecordTtl{360};
// Multicast DNS packets stay within this size (RFC 6762, section 17).
inline constexpr std::size_t kMaxPacketSize = 9000;

// A query for every peer of the service.
std::vector<std::uint8_t> make_peer_query();

// True when `message` is a query asking for the service's PTR records.
bool asks_for_peers(const DnsMessage& message);

// The answer announcing `addresses` of `local` under the instance name
// `peer_name` (one label): a PTR "_p2p._udp.local" -> "<peer_name>._p2p._udp.local"
// in the answer section, one TXT "dnsaddr=<address>/p2p/<local>" per address in
// the additional section. Addresses that do not fit a TXT string, or beyond a
// packet's room, are left out. Nothing when there is no address to announce.
std::optional<std::vector<std::uint8_t>> make_peer_answer(const PeerId& local, std::string_view peer_name,
                                                          std::span<const Multiaddr> addresses,
                                                          std::chrono::seconds ttl);

// One address learned from an answer, without its /p2p component.
struct AnnouncedAddress {
  PeerId peer;
  Multiaddr address;
  std::chrono::seconds ttl;
};

// Every address that an answer announces. For each PTR record of the service
// in the answer section, the TXT records (answer or additional section) of the
// instance it names are read in order: quotes around a text are removed, the
// text must start with "dnsaddr=", the rest must be a multiaddr ending in
// /p2p/<id>. The first such record fixes the announcing peer; records naming
// another id, malformed ones, records with a zero time-to-live and records of
// `local` itself are ignored.
std::vector<AnnouncedAddress> read_peer_answer(const DnsMessage& message, const PeerId& local);

// A random instance name for this node: 32 lower-case letters and digits.
std::string make_peer_name();

}  // namespace orvik::net::mdns

#endif  // ORVIK_NET_MDNS_RECORDS_H_
