// Strict checks on a gossip message received from a peer: it must name its
// author and a sequence number and carry a valid Ed25519 signature by the
// author's key; the node's own messages coming back are refused. Also the
// message-id rule. Called by Router for every published message of
// every RPC. Pure code apart from OpenSSL; failures are returned as values.
#ifndef ORVIK_NET_GOSSIPSUB_VALIDATION_H_
#define ORVIK_NET_GOSSIPSUB_VALIDATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "net/gossipsub/rpc.h"
#include "net/core/peer_id.h"

namespace orvik::net::gossipsub {

// The bytes a signature covers are this prefix and the message's encoding
// without its signature and key fields.
inline constexpr std::string_view kSignaturePrefix = "libp2p-pubsub:";
inline constexpr std::size_t kSeqnoBytes = 8;

enum class Rejection {
  kMissingAuthor,
  kInvalidAuthor,     // not a peer id
  kOwnMessage,        // authored by this node
  kMissingSeqno,
  kInvalidSeqno,      // not 8 bytes
  kMissingTopic,
  kMissingSignature,
  kMissingKey,        // no key field, and the author's id inlines no key whose id it is
  kInvalidKey,        // key field not a public-key record, or not Ed25519
  kKeyNotAuthor,      // the key field's key does not give the author's id
  kInvalidSignature,
};

struct AcceptedMessage {
  PeerId author;
  std::uint64_t sequence_number = 0;
  std::string message_id;
};

// The accepted message, or why it was rejected.
using Validation = base::expected<AcceptedMessage, Rejection>;

Validation validate_message(const Message& message, const PeerId& local_peer);

// Base58 of the author's peer id bytes followed by the sequence number in
// decimal. No author counts as the peer id bytes {0, 1, 0}; no sequence
// number (or one that is not 8 bytes) as 0.
std::string message_id(const Message& message);

// What a signature covers: kSignaturePrefix and the encoding of
// `message` without signature and key.
Bytes signed_bytes(const Message& message);

}  // namespace orvik::net::gossipsub

#endif  // ORVIK_NET_GOSSIPSUB_VALIDATION_H_
