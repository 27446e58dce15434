// Fuzz target: one RPC's published messages through strict validation, as a
// peer's messages reach the router (author peer id and key record parsing,
// signature check, message id). A message that passes must have an 8-byte
// sequence number, an author and a signature.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "net/gossipsub/rpc.h"
#include "net/gossipsub/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvik::net;
  static const PeerId local = PeerId::from_public_key(Ed25519PublicKey{});
  const auto rpc = gossipsub::decode_rpc(std::span(data, size));
  if (!rpc) return 0;
  for (const auto& message : rpc->publish) {
    (void)gossipsub::message_id(message);
    const gossipsub::Validation result = gossipsub::validate_message(message, local);
    if (result) {
      if (!message.from || !message.signature || !message.seqno || message.seqno->size() != 8) std::abort();
      if (result->message_id != gossipsub::message_id(message)) std::abort();
    }
  }
  return 0;
}
