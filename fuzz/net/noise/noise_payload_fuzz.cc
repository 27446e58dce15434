// The Noise handshake payload and the public-key record inside it, as a
// remote sends them: decoding and verification refuse garbage without
// crashing, and a decoded payload re-encodes to something that decodes the
// same.
#include <cstdint>

#include "fuzz_check.h"
#include "net/noise/payload.h"

using namespace orvik::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (auto payload = noise::decode_payload(input)) {
    auto again = noise::decode_payload(noise::encode_payload(*payload));
    FUZZ_CHECK(again && again->identity_key == payload->identity_key &&
               again->identity_sig == payload->identity_sig && again->stream_muxers == payload->stream_muxers);
  }
  noise::Key static_key{};
  // Random bytes never carry a valid signature over this key.
  FUZZ_CHECK(!noise::verify_payload(input, static_key).has_value());
  if (auto record = decode_public_key_record(input)) {
    if (record->type == KeyType::kEd25519) FUZZ_CHECK(record->data.size() == 32);
    (void)PeerId::from_public_key_record(input);
  }
  return 0;
}
