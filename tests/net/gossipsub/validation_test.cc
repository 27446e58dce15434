// Strict validation of received gossip messages and the message-id rule.
#include "net/gossipsub/validation.h"

#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "net/core/identity.h"

namespace orvik::net {
namespace {

Ed25519KeyPair key_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(fill);
  return *Ed25519KeyPair::from_seed(seed);
}

GossipBytes bytes(std::string_view s) { return GossipBytes(s.begin(), s.end()); }

void sign(GossipMessage& m, const Ed25519KeyPair& key) {
  m.signature.reset();
  m.key.reset();
  const auto sig = key.sign(gossip_signed_bytes(m));
  m.signature = GossipBytes(sig->begin(), sig->end());
}

// A message as a js peer publishes it: author inlined, 8-byte seqno, signed.
GossipMessage signed_message(const Ed25519KeyPair& author) {
  GossipMessage m;
  m.from = PeerId::from_public_key(author.public_key()).bytes();
  m.data = bytes("hello");
  m.seqno = GossipBytes{0, 0, 0, 0, 0, 0, 1, 2};
  m.topic = "news";
  sign(m, author);
  return m;
}

TEST(GossipValidation, AcceptsSignedMessagesAndRejectsEveryFault) {
  const auto author = key_from(1);
  const auto other = key_from(2);
  const auto local = key_from(3);
  const PeerId local_peer = PeerId::from_public_key(local.public_key());
  const PeerId author_peer = PeerId::from_public_key(author.public_key());

  struct Case {
    const char* name;
    std::function<void(GossipMessage&)> change;
    std::optional<GossipRejection> expected;  // nullopt: accepted
  };
  const Case cases[] = {
      {"as published", [](GossipMessage&) {}, std::nullopt},
      {"with the author's key record in the key field",
       [&](GossipMessage& m) { m.key = author.public_key_record(); }, std::nullopt},
      {"with empty data, signed as such",
       [&](GossipMessage& m) { m.data = GossipBytes{}; sign(m, author); }, std::nullopt},
      {"without data, signed as such",
       [&](GossipMessage& m) { m.data.reset(); sign(m, author); }, std::nullopt},
      {"no author", [](GossipMessage& m) { m.from.reset(); }, GossipRejection::kMissingAuthor},
      {"author not a peer id", [](GossipMessage& m) { m.from = bytes("garbage"); }, GossipRejection::kInvalidAuthor},
      {"our own message coming back",
       [&](GossipMessage& m) { m.from = local_peer.bytes(); sign(m, local); }, GossipRejection::kOwnMessage},
      {"no sequence number", [&](GossipMessage& m) { m.seqno.reset(); sign(m, author); }, GossipRejection::kMissingSeqno},
      {"7-byte sequence number",
       [&](GossipMessage& m) { m.seqno = GossipBytes(7, 1); sign(m, author); }, GossipRejection::kInvalidSeqno},
      {"no topic", [&](GossipMessage& m) { m.topic.reset(); sign(m, author); }, GossipRejection::kMissingTopic},
      {"unsigned", [](GossipMessage& m) { m.signature.reset(); }, GossipRejection::kMissingSignature},
      {"signature bit flipped", [](GossipMessage& m) { (*m.signature)[10] ^= 1; }, GossipRejection::kInvalidSignature},
      {"signature cut short", [](GossipMessage& m) { m.signature->pop_back(); }, GossipRejection::kInvalidSignature},
      {"data changed after signing", [](GossipMessage& m) { m.data = bytes("hellO"); }, GossipRejection::kInvalidSignature},
      {"topic changed after signing", [](GossipMessage& m) { m.topic = "other"; }, GossipRejection::kInvalidSignature},
      {"empty data present where none was signed",
       [&](GossipMessage& m) { m.data.reset(); sign(m, author); m.data = GossipBytes{}; }, GossipRejection::kInvalidSignature},
      {"signed by another key", [&](GossipMessage& m) { sign(m, other); }, GossipRejection::kInvalidSignature},
      {"key field of another peer",
       [&](GossipMessage& m) { m.key = other.public_key_record(); }, GossipRejection::kKeyNotAuthor},
      {"key field not a key record", [](GossipMessage& m) { m.key = bytes("\x08\x01\x12\x03" "abc"); },
       GossipRejection::kInvalidKey},
      {"hashed author id without key field",
       [](GossipMessage& m) {
         GossipBytes sha = {0x12, 0x20};
         sha.resize(34, 0x5a);
         m.from = sha;
       },
       GossipRejection::kMissingKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GossipMessage m = signed_message(author);
    c.change(m);
    const GossipValidation result = validate_gossip_message(m, local_peer);
    if (!c.expected) {
      ASSERT_TRUE(std::holds_alternative<AcceptedGossipMessage>(result));
      const auto& accepted = std::get<AcceptedGossipMessage>(result);
      EXPECT_EQ(accepted.author, author_peer);
      EXPECT_EQ(accepted.sequence_number, 258u);
      EXPECT_EQ(accepted.message_id, author_peer.to_base58() + "258");
    } else {
      ASSERT_TRUE(std::holds_alternative<GossipRejection>(result));
      EXPECT_EQ(std::get<GossipRejection>(result), *c.expected);
    }
  }
}

TEST(GossipValidation, MessageIdRule) {
  const PeerId author = PeerId::from_public_key(key_from(1).public_key());
  struct Case {
    const char* name;
    std::optional<GossipBytes> from;
    std::optional<GossipBytes> seqno;
    std::string expected;
  };
  const Case cases[] = {
      {"author and sequence number", author.bytes(), GossipBytes{0, 0, 0, 0, 0, 0, 1, 2}, author.to_base58() + "258"},
      {"largest sequence number", author.bytes(), GossipBytes(8, 0xff), author.to_base58() + "18446744073709551615"},
      {"no author counts as bytes 0 1 0", std::nullopt, GossipBytes{0, 0, 0, 0, 0, 0, 0, 7}, "15R7"},
      {"no sequence number counts as 0", author.bytes(), std::nullopt, author.to_base58() + "0"},
      {"neither", std::nullopt, std::nullopt, "15R0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GossipMessage m;
    m.from = c.from;
    m.seqno = c.seqno;
    EXPECT_EQ(gossip_message_id(m), c.expected);
  }
}

TEST(GossipValidation, SignedBytesAreThePrefixAndTheMessageWithoutSignatureAndKey) {
  GossipMessage m;
  m.from = bytes("A");
  m.data = bytes("B");
  m.seqno = bytes("C");
  m.topic = "D";
  m.signature = bytes("S");
  m.key = bytes("K");
  const GossipBytes expected = bytes("libp2p-pubsub:\x0a\x01" "A\x12\x01" "B\x1a\x01" "C\x22\x01" "D");
  EXPECT_EQ(gossip_signed_bytes(m), expected);
}

}  // namespace
}  // namespace orvik::net
