// Test support: an Ed25519 public-key record written in ways other than the
// canonical 36 bytes. Each decodes to the same key but gives another peer id
// (identity form up to 42 bytes, SHA-256 form beyond): the forms a peer
// would use to make one key stand for several peers.
#ifndef ORVIK_TESTS_SUPPORT_REWRITTEN_KEY_RECORD_H_
#define ORVIK_TESTS_SUPPORT_REWRITTEN_KEY_RECORD_H_

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "net/core/identity_public_key.h"

namespace orvik::net::testing {

struct RewrittenKeyRecord {
  const char* name;
  std::vector<std::uint8_t> record;
};

inline std::vector<RewrittenKeyRecord> rewritten_key_records(const Ed25519PublicKey& key) {
  auto join = [&](std::initializer_list<std::uint8_t> before, std::initializer_list<std::uint8_t> after) {
    std::vector<std::uint8_t> out(before);
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), after);
    return out;
  };
  return {
      {"key type as a two-byte varint", join({0x08, 0x81, 0x00, 0x12, 0x20}, {})},
      {"key length as a two-byte varint", join({0x08, 0x01, 0x12, 0xa0, 0x00}, {})},
      {"field tag as a two-byte varint", join({0x88, 0x00, 0x01, 0x12, 0x20}, {})},
      {"fields in the other order", join({0x12, 0x20}, {0x08, 0x01})},
      {"key type given twice", join({0x08, 0x01, 0x08, 0x01, 0x12, 0x20}, {})},
      {"unknown field added", join({0x08, 0x01, 0x12, 0x20}, {0x18, 0x00})},
      {"padded past 42 bytes, so hashed", join({0x08, 0x01, 0x12, 0x20}, {0x1a, 0x05, 0, 0, 0, 0, 0})},
  };
}

}  // namespace orvik::net::testing

#endif  // ORVIK_TESTS_SUPPORT_REWRITTEN_KEY_RECORD_H_
