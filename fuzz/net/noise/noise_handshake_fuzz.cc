// Noise handshake messages from a remote: the responder reading message 1
// and the initiator reading message 2, from any bytes. Random message 2
// bytes can never authenticate.
#include <cstdint>

#include "fuzz_check.h"
#include "net/noise/handshake.h"

using namespace orvik::net;

namespace {
const noise::X25519KeyPair& key(int i) {
  static const noise::X25519KeyPair keys[] = {*noise::X25519KeyPair::generate(), *noise::X25519KeyPair::generate(),
                                              *noise::X25519KeyPair::generate(), *noise::X25519KeyPair::generate()};
  return keys[i];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  noise::Handshake responder(noise::Handshake::Role::kResponder, key(0), key(1));
  if (auto payload = responder.read_message(input)) {
    FUZZ_CHECK(size >= 32 && payload->size() == size - 32);
    // Answering may still fail: a low-order ephemeral key gives no shared secret.
    (void)responder.write_message({});
  }
  noise::Handshake initiator(noise::Handshake::Role::kInitiator, key(2), key(3));
  FUZZ_CHECK(initiator.write_message({}).has_value());
  FUZZ_CHECK(!initiator.read_message(input).has_value());
  FUZZ_CHECK(!initiator.write_message({}).has_value());  // a failed handshake stays failed
  return 0;
}
