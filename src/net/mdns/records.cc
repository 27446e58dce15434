/*
 * Builds the mDNS query for the peer service, recognises queries for it, builds an answer
 * announcing this node, and pulls peer addresses out of answers. make_peer_answer first encodes
 * the answer holding only the PTR record, then adds an estimated wire size for each TXT record
 * until the packet limit would be passed. read_peer_answer pairs each PTR of the service with the
 * TXT records of the instance it points at, searching both the answer and additional sections.
 * make_peer_name supplies the random label that instance_name turns into the PTR target.
 */
#include "net/mdns/records.h"

#include <random>

namespace orvik::net::mdns {
namespace {

// Appends the service name to the label, e.g. "abc" becomes "abc._p2p._udp.local".
std::string instance_name(std::string_view peer_name) {
  std::string name(peer_name);
  name += '.';
  name += kServiceName;
  return name;
}

// The multiaddr text of a TXT string, or nothing when it is not a dnsaddr.
std::optional<std::string_view> dnsaddr_value(std::string_view text) {
  // Quotes are stripped only when both ends carry one, so a lone quote character stays and then
  // fails the prefix check.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (!text.starts_with(kDnsaddrPrefix)) return std::nullopt;
  return text.substr(kDnsaddrPrefix.size());
}

}  // namespace

std::vector<std::uint8_t> make_peer_query() {
  DnsMessage query;
  query.questions.push_back({std::string(kServiceName), kTypePtr, kClassIn});
  return *encode_dns_message(query);
}

bool asks_for_peers(const DnsMessage& message) {
  if (message.is_response()) return false;
  for (const auto& q : message.questions) {
    // A question of type ANY for the service name counts as well.
    bool type_ok = q.type == kTypePtr || q.type == kTypeAny;
    if (type_ok && dns_names_equal(q.name, kServiceName)) return true;
  }
  return false;
}

std::optional<std::vector<std::uint8_t>> make_peer_answer(const PeerId& local, std::string_view peer_name,
                                                          std::span<const Multiaddr> addresses,
                                                          std::chrono::seconds ttl) {
  const std::string instance = instance_name(peer_name);
  const auto ttl_value = static_cast<std::uint32_t>(ttl.count());
  DnsMessage answer;
  answer.flags = kFlagResponse | kFlagAuthoritative;
  answer.answers.push_back({std::string(kServiceName), kTypePtr, kClassIn, ttl_value, instance, {}, {}});
  // The PTR-only encoding gives the base size that each TXT estimate below is added to.
  auto empty = encode_dns_message(answer);
  if (!empty) return std::nullopt;
  std::size_t size = empty->size();
  const std::string suffix = "/p2p/" + local.to_base58();
  for (const auto& address : addresses) {
    std::string text = std::string(kDnsaddrPrefix) + address.to_string() + suffix;
    // An over-long text is skipped, but later addresses are still tried.
    if (text.size() > kMaxCharacterString) continue;
    // Owner name, type, class, ttl, length, then one character-string.
    std::size_t record_size = instance.size() + 2 + 10 + 1 + text.size();
    // The first record that would overflow ends the loop, so shorter addresses after it are never
    // tried.
    if (size + record_size > kMaxPacketSize) break;
    size += record_size;
    answer.additionals.push_back({instance, kTypeTxt, kClassIn, ttl_value, "", {std::move(text)}, {}});
  }
  // Even though the PTR alone encoded, an answer without a single TXT record is not sent.
  if (answer.additionals.empty()) return std::nullopt;
  return encode_dns_message(answer);
}

std::vector<AnnouncedAddress> read_peer_answer(const DnsMessage& message, const PeerId& local) {
  std::vector<AnnouncedAddress> found;
  if (!message.is_response()) return found;
  for (const auto& ptr : message.answers) {
    if (ptr.type != kTypePtr || !dns_names_equal(ptr.name, kServiceName)) continue;
    std::optional<PeerId> announcer;
    // The answer section is searched before the additional section, which fixes the order records
    // are read in.
    for (const auto* section : {&message.answers, &message.additionals}) {
      for (const auto& txt : *section) {
        if (txt.type != kTypeTxt || txt.ttl == 0 || !dns_names_equal(txt.name, ptr.ptr_target))
          continue;
        for (const auto& text : txt.texts) {
          auto value = dnsaddr_value(text);
          if (!value) continue;
          auto address = Multiaddr::parse(*value);
          if (!address || address->components().empty()) continue;
          auto peer = address->peer_id();
          if (!peer) continue;
          // announcer is declared per PTR, so each PTR may name a different peer, but within one
          // PTR only the first valid id is kept.
          if (announcer && *peer != *announcer) continue;
          announcer = *peer;
          Multiaddr bare = address->without_peer_id();
          // The announcer is set before this check, so when the first valid record names `local`,
          // the other records under that PTR are dropped too.
          if (*peer == local || bare.empty()) continue;
          // The time-to-live comes from the TXT record, not from the PTR.
          found.push_back({*peer, std::move(bare), std::chrono::seconds(txt.ttl)});
        }
      }
    }
  }
  return found;
}

std::string make_peer_name() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // Both bounds are inclusive, hence size() - 1 to stay inside the 36 symbols.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name(32, 'a');
  for (auto& c : name) c = kAlphabet[pick(device)];
  return name;
}

}  // namespace orvik::net::mdns
