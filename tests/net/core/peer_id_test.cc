/*
 * Covers identity material: an Ed25519 key pair checked against a published RFC vector, the record
 * that carries a public key, and the PeerId derived from that record. Records of up to 42 bytes
 * are stored inline as an identity multihash, and longer ones are hashed with SHA-256. Other tests
 * cover the base58 text form, which byte strings from_bytes accepts, and that only the canonical
 * record of a key gives the id that matches that key. rfc_key_pair builds the shared key from the
 * RFC seed.
 */
#include "net/core/peer_id.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/rewritten_key_record.h"
#include "net/core/identity.h"

namespace orvik::net {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::to_hex;

// RFC 8032, section 7.1, test 1 (empty message).
constexpr const char* kRfcSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key and the signature over the empty message that the RFC gives for the seed above.
constexpr const char* kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kRfcSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

// Uses EXPECT instead of ASSERT because gtest fatal assertions work only in functions that return
// void.
Ed25519KeyPair rfc_key_pair() {
  auto seed = from_hex(kRfcSeed);
  // 64 hex characters give 32 bytes, which is the fixed extent the span asks for.
  auto kp = Ed25519KeyPair::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
  EXPECT_TRUE(kp.has_value());
  return *kp;
}

// Ed25519 signing is deterministic, so signing the empty message must reproduce the RFC signature
// exactly. After that, each single change must make verification fail.
TEST(Ed25519KeyPair, MatchesTheRfcVectorAndVerifiesOnlyTheSignedMessage) {
  const auto kp = rfc_key_pair();
  EXPECT_EQ(to_hex(kp.public_key()), kRfcPublic);
  auto sig = kp.sign({});
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(to_hex(*sig), kRfcSignature);

  const auto message = bytes_of("noise-libp2p-static-key:");
  auto signed_message = kp.sign(message);
  ASSERT_TRUE(signed_message.has_value());
  EXPECT_TRUE(ed25519_verify(kp.public_key(), message, *signed_message));
  auto other_message = message;
  // Flips one bit of the last message byte.
  other_message.back() ^= 1;
  EXPECT_FALSE(ed25519_verify(kp.public_key(), other_message, *signed_message));
  auto bad_sig = *signed_message;
  bad_sig[10] ^= 0x40;
  EXPECT_FALSE(ed25519_verify(kp.public_key(), message, bad_sig));
  // 63 bytes, one short of a 64-byte signature.
  EXPECT_FALSE(ed25519_verify(kp.public_key(), message, std::span(*signed_message).first(63)));
  const auto other = Ed25519KeyPair::generate();
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(ed25519_verify(other->public_key(), message, *signed_message));
}

// Depends on generate drawing fresh randomness each time; equal keys would also give equal peer
// ids.
TEST(Ed25519KeyPair, EveryGeneratedKeyPairIsNew) {
  auto a = Ed25519KeyPair::generate();
  auto b = Ed25519KeyPair::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key(), b->public_key());
  EXPECT_NE(PeerId::from_public_key(a->public_key()), PeerId::from_public_key(b->public_key()));
}

// As protobuf, 0x08 is field 1 as a varint (the key type), and 0x12 0x20 is field 2 holding 32
// bytes. That gives 4 header bytes + 32 = 36.
TEST(PublicKeyRecord, EncodesEd25519AsThirtySixBytes) {
  const auto kp = rfc_key_pair();
  const auto record = kp.public_key_record();
  EXPECT_EQ(to_hex(record), std::string("08011220") + kRfcPublic);
  auto key = ed25519_key_from_record(record);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, kp.public_key());
}

struct RecordCase {
  const char* name;
  std::string hex;
  bool valid;
};

// Field order is not significant, but both fields are required. The key type must be a varint
// (0x0a sends field 1 as bytes), the type must be known, and Ed25519 data must be exactly 32
// bytes.
TEST(PublicKeyRecord, DecodingRefusesMalformedRecords) {
  const std::string key(kRfcPublic);
  const RecordCase cases[] = {
      {"canonical", "08011220" + key, true},
      {"fields in the other order", ("1220" + key + "0801")+ "", true},
      {"missing type", ("1220" + key)+ "", false},
      {"missing data", "0801", false},
      {"Ed25519 key of 31 bytes", ("0801121f" + key.substr(2))+ "", false},
      {"unknown key type 9", ("08091220" + key)+ "", false},
      {"data length past the end", ("08011221" + key)+ "", false},
      {"type sent as bytes", ("0a0101" "1220" + key)+ "", false},
      {"truncated key varint", "08", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_public_key_record(from_hex(c.hex)).has_value(), c.valid);
  }
}

// Identity multihash: code 0x00, then length 0x24 = 36, then the 36-byte record, for 2 + 36 = 38
// bytes. ed25519_public_key reads the key back out of that inline record.
TEST(PeerId, Ed25519KeyGivesTheIdentityFormOfThirtyEightBytes) {
  const auto kp = rfc_key_pair();
  const auto id = PeerId::from_public_key(kp.public_key());
  EXPECT_EQ(to_hex(id.bytes()), std::string("002408011220") + kRfcPublic);
  EXPECT_EQ(id.bytes().size(), 38u);
  EXPECT_EQ(id.to_base58(), "12D3KooWQK1wnefoLrcVHbbnf5tLzbopUd3K3bFAoJpA7YJgL5pV");
  EXPECT_EQ(id.debug_text(), "PeerId(\"" + id.to_base58() + "\")");
  EXPECT_EQ(id.ed25519_public_key(), kp.public_key());
}

// 43 bytes are hashed to 0x12 0x20 plus a 32-byte digest (34 bytes), and no key can be read back.
// At 42 bytes the record stays inline with first byte 0x00. "abc" gives 00, length 03, then the
// three bytes.
TEST(PeerId, LongerRecordsAreHashedWithSha256) {
  // A 43-byte record is one byte over the inline limit.
  const std::vector<std::uint8_t> record(43, 0x5a);
  const auto id = PeerId::from_public_key_record(record);
  EXPECT_EQ(to_hex(id.bytes()), "12204587a2535bc507ba17c302e7fd1e46a8028d13c6528ed84d89b9e2794072d632");
  EXPECT_FALSE(id.ed25519_public_key().has_value());
  const std::vector<std::uint8_t> inline_record(42, 0x5a);
  EXPECT_EQ(PeerId::from_public_key_record(inline_record).bytes()[0], 0x00);
  EXPECT_EQ(to_hex(PeerId::from_public_key_record(bytes_of("abc")).bytes()), "0003616263");
}

TEST(PeerId, TextRoundTripsAndBadTextIsRefused) {
  const auto kp = Ed25519KeyPair::generate();
  ASSERT_TRUE(kp.has_value());
  const auto id = PeerId::from_public_key(kp->public_key());
  auto parsed = PeerId::parse(id.to_base58());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, id);

  // A well-known SHA-256 (RSA) peer id from the IPFS bootstrap list.
  const char* rsa_id = "QmNnooDu7bfjPFoTZYxMNLWUQJyrVwtbZg5gBMjTezGAJN";
  auto rsa = PeerId::parse(rsa_id);
  ASSERT_TRUE(rsa.has_value());
  EXPECT_EQ(rsa->bytes().size(), 34u);
  EXPECT_EQ(rsa->to_base58(), rsa_id);

  // Refused texts: empty, too short to be an id, truncated ids, and "0OIl", whose characters are
  // all left out of the base58 alphabet.
  for (const char* bad : {"", "1", "12D3KooW", "QmNnooDu7bfjPFoTZYxMNLWUQJyrVwtbZg5gBMjTezGAJ", "0OIl"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(PeerId::parse(bad).has_value());
  }
}

// Each alternative record from rewritten_key_records decodes to the same key. The id built from it
// must still differ from ours, fail to match the key, and yield no key, because only the canonical
// record counts.
TEST(PeerId, AKeyMatchesOnlyTheIdOfItsCanonicalRecord) {
  const auto kp = rfc_key_pair();
  const auto id = PeerId::from_public_key(kp.public_key());
  EXPECT_TRUE(id.matches_public_key(kp.public_key()));
  EXPECT_FALSE(id.matches_public_key(Ed25519KeyPair::generate()->public_key()));
  for (const auto& form : testing::rewritten_key_records(kp.public_key())) {
    SCOPED_TRACE(form.name);
    ASSERT_EQ(ed25519_key_from_record(form.record), kp.public_key());
    // What a peer would send as its id: well formed, and not ours.
    const auto other = PeerId::from_bytes(PeerId::from_public_key_record(form.record).bytes());
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, id);
    EXPECT_FALSE(other->matches_public_key(kp.public_key()));
    EXPECT_FALSE(other->ed25519_public_key().has_value());
  }
}

struct PeerIdBytesCase {
  const char* name;
  std::string hex;
  bool valid;
};

// Only two forms are accepted: an identity multihash of 1 to 42 bytes, matching the inline limit
// above, and a SHA-256 multihash of exactly 32 bytes. A declared length must match the input
// exactly, in both directions.
TEST(PeerId, FromBytesAcceptsOnlyPeerIdMultihashes) {
  const std::string sha(64, 'a');
  const PeerIdBytesCase cases[] = {
      {"identity, 36-byte record", ("002408011220" + std::string(kRfcPublic))+ "", true},
      {"sha-256", ("1220" + sha)+ "", true},
      {"identity of 43 bytes", ("002b" + std::string(86, '1'))+ "", false},
      {"empty identity", "0000", false},
      {"sha-256 of 31 bytes", ("121f" + sha.substr(2))+ "", false},
      {"unknown hash code", ("1320" + sha)+ "", false},
      {"length beyond input", "0005aabb", false},
      {"bytes left over", "0001aabb", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PeerId::from_bytes(from_hex(c.hex)).has_value(), c.valid);
  }
}

}  // namespace
}  // namespace orvik::net
