// Strict validation of received gossip messages and the message-id rule.
#include "net/gossipsub/validation.h"

#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "net/core/identity.h"
#include "net/core/identity_public_key.h"
#include "support/rewritten_key_record.h"
#include "support/seeded_identity.h"

namespace orvik::net::gossipsub {
namespace {

// Converts the view to bytes; a literal passed here ends at its first zero byte, and none of the
// literals used contains one.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Drops any signature and key, then signs the remaining fields. Cases that change a signed field
// call it again so only the intended fault is left, and any key field must be set after it.
void sign(Message& m, const Ed25519KeyPair& key) {
  m.signature.reset();
  m.key.reset();
  const auto sig = key.sign(signed_bytes(m));
  m.signature = Bytes(sig->begin(), sig->end());
}

// A message as a js peer publishes it: author inlined, 8-byte seqno, signed.
Message signed_message(const Ed25519KeyPair& author) {
  // These bytes read big-endian as 258, the sequence number the accepted cases expect.
  Message m;
  m.from = PeerId::from_public_key(author.public_key()).bytes();
  m.data = bytes("hello");
  m.seqno = Bytes{0, 0, 0, 0, 0, 0, 1, 2};
  m.topic = "news";
  sign(m, author);
  return m;
}

// Every case starts from a freshly signed message, applies one change and expects either
// acceptance or one specific rejection.
TEST(GossipsubValidation, AcceptsSignedMessagesAndRejectsEveryFault) {
  const auto author = key_from_seed(1);
  const auto other = key_from_seed(2);
  const auto local = key_from_seed(3);
  const PeerId local_peer = PeerId::from_public_key(local.public_key());
  const PeerId author_peer = PeerId::from_public_key(author.public_key());

  struct Case {
    const char* name;
    std::function<void(Message&)> change;
    std::optional<Rejection> expected;  // nullopt: accepted
  };
  const Case cases[] = {
      {"as published", [](Message&) {}, std::nullopt},
      {"with the author's key record in the key field",
       [&](Message& m) { m.key = author.public_key_record(); }, std::nullopt},
      {"with empty data, signed as such",
       [&](Message& m) { m.data = Bytes{}; sign(m, author); }, std::nullopt},
      {"without data, signed as such",
       [&](Message& m) { m.data.reset(); sign(m, author); }, std::nullopt},
      {"no author", [](Message& m) { m.from.reset(); }, Rejection::kMissingAuthor},
      {"author not a peer id", [](Message& m) { m.from = bytes("garbage"); }, Rejection::kInvalidAuthor},
      {"our own message coming back",
       [&](Message& m) { m.from = local_peer.bytes(); sign(m, local); }, Rejection::kOwnMessage},
      {"no sequence number", [&](Message& m) { m.seqno.reset(); sign(m, author); }, Rejection::kMissingSeqno},
      {"7-byte sequence number",
       [&](Message& m) { m.seqno = Bytes(7, 1); sign(m, author); }, Rejection::kInvalidSeqno},
      {"no topic", [&](Message& m) { m.topic.reset(); sign(m, author); }, Rejection::kMissingTopic},
      {"unsigned", [](Message& m) { m.signature.reset(); }, Rejection::kMissingSignature},
      {"signature bit flipped", [](Message& m) { (*m.signature)[10] ^= 1; }, Rejection::kInvalidSignature},
      {"signature cut short", [](Message& m) { m.signature->pop_back(); }, Rejection::kInvalidSignature},
      {"data changed after signing", [](Message& m) { m.data = bytes("hellO"); }, Rejection::kInvalidSignature},
      {"topic changed after signing", [](Message& m) { m.topic = "other"; }, Rejection::kInvalidSignature},
      {"empty data present where none was signed",
       [&](Message& m) { m.data.reset(); sign(m, author); m.data = Bytes{}; }, Rejection::kInvalidSignature},
      {"signed by another key", [&](Message& m) { sign(m, other); }, Rejection::kInvalidSignature},
      {"key field of another peer",
       [&](Message& m) { m.key = other.public_key_record(); }, Rejection::kKeyNotAuthor},
      {"key field not a key record", [](Message& m) { m.key = bytes("\x08\x01\x12\x03" "abc"); },
       Rejection::kInvalidKey},
      {"hashed author id without key field",
       [](Message& m) {
         // A 34-byte author id of the hashed kind the case names. With no key field, the validator
         // asks for one instead of reporting a bad signature.
         Bytes sha = {0x12, 0x20};
         sha.resize(34, 0x5a);
         m.from = sha;
       },
       Rejection::kMissingKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = signed_message(author);
    c.change(m);
    const Validation result = validate_message(m, local_peer);
    if (!c.expected) {
      ASSERT_TRUE(result.has_value());
      const AcceptedMessage& accepted = *result;
      EXPECT_EQ(accepted.author, author_peer);
      // 258 comes from the seqno bytes 1 and 2. The message id is the author's base58 form
      // followed by that number in decimal.
      EXPECT_EQ(accepted.sequence_number, 258u);
      EXPECT_EQ(accepted.message_id, author_peer.to_base58() + "258");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.expected);
    }
  }
}

// The signer's own key, its record written another way: it gives another
// author id (so another message id), which must not pass for the signer.
TEST(GossipsubValidation, AKeyRecordWrittenAnotherWayNamesNoOtherAuthor) {
  const auto author = key_from_seed(1);
  const PeerId author_peer = PeerId::from_public_key(author.public_key());
  const PeerId local_peer = peer_from_seed(3);
  struct Case {
    const char* name;
    bool rewritten_author;  // the author id made from the rewritten record, not the canonical one
    bool rewritten_key;     // the rewritten record in the key field
    std::optional<Rejection> expected;  // nullopt: accepted
  };
  const Case cases[] = {
      {"as the author id, without key field", true, false, Rejection::kMissingKey},
      {"as the author id and in the key field", true, true, Rejection::kKeyNotAuthor},
      {"in the key field beside the canonical author id", false, true, std::nullopt},
  };
  // Each rewritten form must still decode to the author's own key, checked first, yet it yields a
  // different peer id.
  for (const auto& form : testing::rewritten_key_records(author.public_key())) {
    ASSERT_EQ(ed25519_key_from_record(form.record), author.public_key());
    const PeerId rewritten_peer = PeerId::from_public_key_record(form.record);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ", " + c.name);
      Message m = signed_message(author);
      if (c.rewritten_author) m.from = rewritten_peer.bytes();
      // Re-signed after the author change and before the key field is set, since sign clears the
      // key.
      sign(m, author);
      if (c.rewritten_key) m.key = form.record;
      const Validation result = validate_message(m, local_peer);
      // Turns the result into an optional rejection so accepted and rejected cases compare in one
      // check.
      const std::optional<Rejection> rejection =
          result ? std::nullopt : std::optional<Rejection>(result.error());
      EXPECT_EQ(rejection, c.expected);
      // Even with a rewritten record in the key field, the accepted author is the canonical id.
      if (result) EXPECT_EQ(result->author.to_base58(), author_peer.to_base58());
    }
  }
}

TEST(GossipsubValidation, MessageIdRule) {
  const PeerId author = PeerId::from_public_key(key_from_seed(1).public_key());
  struct Case {
    const char* name;
    std::optional<Bytes> from;
    std::optional<Bytes> seqno;
    std::string expected;
  };
  const Case cases[] = {
      {"author and sequence number", author.bytes(), Bytes{0, 0, 0, 0, 0, 0, 1, 2}, author.to_base58() + "258"},
      {"largest sequence number", author.bytes(), Bytes(8, 0xff), author.to_base58() + "18446744073709551615"},
      {"no author counts as bytes 0 1 0", std::nullopt, Bytes{0, 0, 0, 0, 0, 0, 0, 7}, "15R7"},
      {"no sequence number counts as 0", author.bytes(), std::nullopt, author.to_base58() + "0"},
      {"neither", std::nullopt, std::nullopt, "15R0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message m;
    m.from = c.from;
    m.seqno = c.seqno;
    EXPECT_EQ(message_id(m), c.expected);
  }
}

TEST(GossipsubValidation, SignedBytesAreThePrefixAndTheMessageWithoutSignatureAndKey) {
  Message m;
  m.from = bytes("A");
  m.data = bytes("B");
  m.seqno = bytes("C");
  m.topic = "D";
  m.signature = bytes("S");
  m.key = bytes("K");
  // The prefix, then from, data, seqno and topic as protobuf fields 1 to 4. Each is a tag, a
  // one-byte length and the value; signature and key are left out.
  const Bytes expected = bytes("libp2p-pubsub:\x0a\x01" "A\x12\x01" "B\x1a\x01" "C\x22\x01" "D");
  EXPECT_EQ(signed_bytes(m), expected);
}

}  // namespace
}  // namespace orvik::net::gossipsub
