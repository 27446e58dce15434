#include "net/gossipsub/validation.h"

#include "net/core/base58.h"
#include "net/core/identity.h"
#include "net/core/identity_public_key.h"

namespace orvik::net {
namespace {

std::uint64_t big_endian(const GossipBytes& bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::uint64_t sequence_number(const GossipMessage& m) {
  return m.seqno && m.seqno->size() == kGossipSeqnoBytes ? big_endian(*m.seqno) : 0;
}

}  // namespace

std::string gossip_message_id(const GossipMessage& m) {
  static const GossipBytes kNoAuthor = {0, 1, 0};
  return base58_encode(m.from ? *m.from : kNoAuthor) + std::to_string(sequence_number(m));
}

GossipBytes gossip_signed_bytes(const GossipMessage& message) {
  GossipMessage unsigned_part = message;
  unsigned_part.signature.reset();
  unsigned_part.key.reset();
  GossipBytes out(kGossipSignaturePrefix.begin(), kGossipSignaturePrefix.end());
  const GossipBytes body = encode_gossip_message(unsigned_part);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

GossipValidation validate_gossip_message(const GossipMessage& m, const PeerId& local_peer) {
  if (!m.from) return GossipRejection::kMissingAuthor;
  const std::optional<PeerId> author = PeerId::from_bytes(*m.from);
  if (!author) return GossipRejection::kInvalidAuthor;
  if (*author == local_peer) return GossipRejection::kOwnMessage;
  if (!m.seqno) return GossipRejection::kMissingSeqno;
  if (m.seqno->size() != kGossipSeqnoBytes) return GossipRejection::kInvalidSeqno;
  if (!m.topic) return GossipRejection::kMissingTopic;
  if (!m.signature) return GossipRejection::kMissingSignature;

  std::optional<Ed25519PublicKey> key;
  if (m.key) {
    if (!decode_public_key_record(*m.key)) return GossipRejection::kInvalidKey;
    if (PeerId::from_public_key_record(*m.key) != *author) return GossipRejection::kKeyNotAuthor;
    key = ed25519_key_from_record(*m.key);
    if (!key) return GossipRejection::kInvalidKey;
  } else {
    key = author->ed25519_public_key();
    if (!key) return GossipRejection::kMissingKey;
  }
  if (!ed25519_verify(*key, gossip_signed_bytes(m), *m.signature)) return GossipRejection::kInvalidSignature;
  return AcceptedGossipMessage{*author, sequence_number(m), gossip_message_id(m)};
}

}  // namespace orvik::net
