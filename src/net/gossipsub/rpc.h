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

namespace orvik::net::gossipsub {

using Bytes = std::vector<std::uint8_t>;

struct SubOpts {
  std::optional<bool> subscribe;        // 1: true = subscribe, false = leave
  std::optional<std::string> topic_id;  // 2
  bool operator==(const SubOpts&) const = default;
};

struct Message {
  std::optional<Bytes> from;       // 1: the author's peer id bytes
  std::optional<Bytes> data;       // 2
  std::optional<Bytes> seqno;      // 3: 8 bytes, big-endian
  std::optional<std::string> topic;      // 4
  std::optional<Bytes> signature;  // 5
  std::optional<Bytes> key;        // 6: author's public key record, when not inlined
  bool operator==(const Message&) const = default;
};

struct IHave {
  std::optional<std::string> topic_id;    // 1
  std::vector<Bytes> message_ids;   // 2
  bool operator==(const IHave&) const = default;
};

struct IWant {
  std::vector<Bytes> message_ids;  // 1
  bool operator==(const IWant&) const = default;
};

struct Graft {
  std::optional<std::string> topic_id;  // 1
  bool operator==(const Graft&) const = default;
};

struct PeerInfo {
  std::optional<Bytes> peer_id;             // 1
  std::optional<Bytes> signed_peer_record;  // 2
  bool operator==(const PeerInfo&) const = default;
};

struct Prune {
  std::optional<std::string> topic_id;  // 1
  std::vector<PeerInfo> peers;    // 2: peer exchange
  std::optional<std::uint64_t> backoff; // 3: seconds
  bool operator==(const Prune&) const = default;
};

struct Control {
  std::vector<IHave> ihave;  // 1
  std::vector<IWant> iwant;  // 2
  std::vector<Graft> graft;  // 3
  std::vector<Prune> prune;  // 4
  // 5 (IDONTWANT, a later protocol version) is skipped when read.
  bool operator==(const Control&) const = default;
};

struct Rpc {
  std::vector<SubOpts> subscriptions;  // 1
  std::vector<Message> publish;        // 2
  std::optional<Control> control;      // 3
  bool operator==(const Rpc&) const = default;
};

// Protobuf encoding, fields in number order.
Bytes encode_rpc(const Rpc& rpc);
Bytes encode_message(const Message& message);

// Reads one RPC. Unknown fields are skipped; wrong wire types for known
// fields, truncated input, overlong varints and groups are refused.
std::optional<Rpc> decode_rpc(std::span<const std::uint8_t> bytes);

}  // namespace orvik::net::gossipsub

#endif  // ORVIK_NET_GOSSIPSUB_RPC_H_
