// The gossip RPC: what two gossip routers exchange, one RPC per frame
// (subscriptions, published messages, control IHAVE/IWANT/GRAFT/PRUNE), with
// its protobuf reader and writer side by side. Pure code, no I/O; the schema,
// which its test holds it against, is tests/net/gossipsub/gossipsub_rpc.proto.
// Optional fields keep their presence so that a message re-encoded for a
// signature check gives back the author's bytes.
// Decoding never throws: malformed input gives std::nullopt.
#ifndef ORVIK_NET_GOSSIPSUB_RPC_H_
#define ORVIK_NET_GOSSIPSUB_RPC_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvik::net {

using GossipBytes = std::vector<std::uint8_t>;

struct GossipSubOpts {
  std::optional<bool> subscribe;        // 1: true = subscribe, false = leave
  std::optional<std::string> topic_id;  // 2
  bool operator==(const GossipSubOpts&) const = default;
};

struct GossipMessage {
  std::optional<GossipBytes> from;       // 1: the author's peer id bytes
  std::optional<GossipBytes> data;       // 2
  std::optional<GossipBytes> seqno;      // 3: 8 bytes, big-endian
  std::optional<std::string> topic;      // 4
  std::optional<GossipBytes> signature;  // 5
  std::optional<GossipBytes> key;        // 6: author's public key record, when not inlined
  bool operator==(const GossipMessage&) const = default;
};

struct GossipIHave {
  std::optional<std::string> topic_id;    // 1
  std::vector<GossipBytes> message_ids;   // 2
  bool operator==(const GossipIHave&) const = default;
};

struct GossipIWant {
  std::vector<GossipBytes> message_ids;  // 1
  bool operator==(const GossipIWant&) const = default;
};

struct GossipGraft {
  std::optional<std::string> topic_id;  // 1
  bool operator==(const GossipGraft&) const = default;
};

struct GossipPeerInfo {
  std::optional<GossipBytes> peer_id;             // 1
  std::optional<GossipBytes> signed_peer_record;  // 2
  bool operator==(const GossipPeerInfo&) const = default;
};

struct GossipPrune {
  std::optional<std::string> topic_id;  // 1
  std::vector<GossipPeerInfo> peers;    // 2: peer exchange
  std::optional<std::uint64_t> backoff; // 3: seconds
  bool operator==(const GossipPrune&) const = default;
};

struct GossipControl {
  std::vector<GossipIHave> ihave;  // 1
  std::vector<GossipIWant> iwant;  // 2
  std::vector<GossipGraft> graft;  // 3
  std::vector<GossipPrune> prune;  // 4
  // 5 (IDONTWANT, a later protocol version) is skipped when read.
  bool operator==(const GossipControl&) const = default;
};

struct GossipRpc {
  std::vector<GossipSubOpts> subscriptions;  // 1
  std::vector<GossipMessage> publish;        // 2
  std::optional<GossipControl> control;      // 3
  bool operator==(const GossipRpc&) const = default;
};

// Protobuf encoding, fields in number order.
GossipBytes encode_gossip_rpc(const GossipRpc& rpc);
GossipBytes encode_gossip_message(const GossipMessage& message);

// Reads one RPC. Unknown fields are skipped; wrong wire types for known
// fields, truncated input, overlong varints and groups are refused.
std::optional<GossipRpc> decode_gossip_rpc(std::span<const std::uint8_t> bytes);

}  // namespace orvik::net

#endif  // ORVIK_NET_GOSSIPSUB_RPC_H_
