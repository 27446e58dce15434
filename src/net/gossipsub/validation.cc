/*
 * Checks each received gossip message and derives its id. validate_message runs its checks in a
 * fixed order and returns the first failure as a Rejection. The signature is checked last, over
 * signed_bytes, with the key taken from the key field or from the author's id.
 */
#include "net/gossipsub/validation.h"

#include "net/core/base58.h"
#include "net/core/identity.h"
#include "net/core/identity_public_key.h"

namespace orvik::net::gossipsub {
namespace {

std::uint64_t big_endian(const Bytes& bytes) {
  std::uint64_t value = 0;
  // Bytes are folded most significant first: {0,0,0,0,0,0,1,2} gives 258.
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::uint64_t sequence_number(const Message& m) {
  // An absent seqno, or one of the wrong length, counts as 0.
  return m.seqno && m.seqno->size() == kSeqnoBytes ? big_endian(*m.seqno) : 0;
}

}  // namespace

std::string message_id(const Message& m) {
  static const Bytes kNoAuthor = {0, 1, 0};
  // The decimal number has no padding, so an 8-byte seqno ending 00 05 adds "5" after the base58
  // author.
  return base58_encode(m.from ? *m.from : kNoAuthor) + std::to_string(sequence_number(m));
}

Bytes signed_bytes(const Message& message) {
  Message unsigned_part = message;
  unsigned_part.signature.reset();
  unsigned_part.key.reset();
  // The message is copied so that dropping signature and key leaves the caller's message
  // untouched.
  Bytes out(kSignaturePrefix.begin(), kSignaturePrefix.end());
  const Bytes body = encode_message(unsigned_part);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Validation validate_message(const Message& m, const PeerId& local_peer) {
  if (!m.from) return base::unexpected(Rejection::kMissingAuthor);
  const std::optional<PeerId> author = PeerId::from_bytes(*m.from);
  if (!author) return base::unexpected(Rejection::kInvalidAuthor);
  // Own messages coming back are refused before any signature work.
  if (*author == local_peer) return base::unexpected(Rejection::kOwnMessage);
  if (!m.seqno) return base::unexpected(Rejection::kMissingSeqno);
  if (m.seqno->size() != kSeqnoBytes) return base::unexpected(Rejection::kInvalidSeqno);
  if (!m.topic) return base::unexpected(Rejection::kMissingTopic);
  if (!m.signature) return base::unexpected(Rejection::kMissingSignature);

  std::optional<Ed25519PublicKey> key;
  if (m.key) {
    key = ed25519_key_from_record(*m.key);
    if (!key) return base::unexpected(Rejection::kInvalidKey);
    // A key that is carried in the message must be the one the author's id names.
    if (!author->matches_public_key(*key)) return base::unexpected(Rejection::kKeyNotAuthor);
  } else {
    key = author->ed25519_public_key();
    if (!key) return base::unexpected(Rejection::kMissingKey);
  }
  if (!ed25519_verify(*key, signed_bytes(m), *m.signature)) return base::unexpected(Rejection::kInvalidSignature);
  // The id is computed only after the message passed every check.
  return AcceptedMessage{*author, sequence_number(m), message_id(m)};
}

}  // namespace orvik::net::gossipsub
