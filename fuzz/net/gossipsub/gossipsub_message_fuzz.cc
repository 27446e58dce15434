// Fuzz target: one RPC's published messages through strict validation, as a
// peer's messages reach the router (author peer id and key record parsing,
// signature check, message id). A message that passes must have an 8-byte
// sequence number, an author and a signature, and its author must be the id
// of the key that signed it (a key record written another way names no one).
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "fuzz_check.h"
#include "net/core/identity_public_key.h"
#include "net/core/multihash.h"
#include "net/gossipsub/rpc.h"
#include "net/gossipsub/validation.h"

namespace {

using namespace orvik::net;

// The key a message was checked with: its key field, else the record inlined
// in its author id.
std::optional<Ed25519PublicKey> signing_key(const gossipsub::Message& message) {
  if (message.key) return ed25519_key_from_record(*message.key);
  const auto author = decode_multihash(*message.from);
  if (!author || author->code != kMultihashIdentity) return std::nullopt;
  return ed25519_key_from_record(author->digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PeerId local = PeerId::from_public_key(Ed25519PublicKey{});
  const auto rpc = gossipsub::decode_rpc(std::span(data, size));
  if (!rpc) return 0;
  for (const auto& message : rpc->publish) {
    (void)gossipsub::message_id(message);
    const gossipsub::Validation result = gossipsub::validate_message(message, local);
    if (result) {
      FUZZ_CHECK(message.from && message.signature && message.seqno && message.seqno->size() == 8);
      FUZZ_CHECK(result->message_id == gossipsub::message_id(message));
      const auto key = signing_key(message);
      FUZZ_CHECK(key && PeerId::from_public_key(*key) == result->author);
    }
  }
  return 0;
}
