// Test support: identities from a one-byte seed. The Ed25519 key pair (and its
// peer id) whose 32-byte seed is `fill` repeated, so that a test's "peer 1" and
// "peer 2" are the same identities on every run.
#ifndef ORVIK_TESTS_SUPPORT_SEEDED_IDENTITY_H_
#define ORVIK_TESTS_SUPPORT_SEEDED_IDENTITY_H_

#include <array>
#include <cstdint>

#include "net/core/identity.h"
#include "net/core/peer_id.h"

namespace orvik {

inline net::Ed25519KeyPair key_from_seed(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(fill);
  return *net::Ed25519KeyPair::from_seed(seed);
}

inline net::PeerId peer_from_seed(std::uint8_t fill) {
  return net::PeerId::from_public_key(key_from_seed(fill).public_key());
}

}  // namespace orvik

#endif  // ORVIK_TESTS_SUPPORT_SEEDED_IDENTITY_H_
