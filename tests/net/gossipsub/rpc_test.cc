// The gossip RPC codec against the reference protobuf library: both directions
// byte for byte, presence of optional fields, unknown fields, and refusals.
#include "net/gossipsub/rpc.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gossipsub/gossipsub_rpc.pb.h"

namespace orvik::net::gossipsub {
namespace {

namespace pb = gossipsub_pb;

// Every byte of a literal, embedded zeros included.
template <std::size_t N>
Bytes bytes(const char (&s)[N]) {
  // Copies the literal without its terminating zero but keeps any zero bytes inside it;
  // bytes("id1") gives 3 bytes.
  return Bytes(s, s + N - 1);
}
// Views the string's characters as bytes without copying; the view is valid only while the string
// lives.
std::span<const std::uint8_t> view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One codec case: our Rpc plus a function that builds the same RPC with the reference library, so
// each comparison starts from a fresh reference object.
struct CrossCase {
  const char* name;
  Rpc ours;
  pb::RPC (*reference)();
};

// Sets every field of every message type. It also adds one entry of each kind with all fields
// absent, so presence is checked alongside values.
Rpc full_rpc() {
  Rpc rpc;
  rpc.subscriptions = {{true, "blocks"}, {false, "chat"}, {std::nullopt, std::nullopt}};
  Message m;
  // 38 bytes, the embedded zero included; the reference passes the same length explicitly.
  m.from = bytes("\x00\x24\x08\x01\x12\x20" "0123456789abcdef0123456789abcdef");
  m.data = bytes("payload");
  m.seqno = bytes("\x00\x00\x00\x00\x00\x00\x01\x02");
  m.topic = "blocks";
  m.signature = Bytes(64, 0xab);
  m.key = bytes("\x08\x01\x12\x20" "0123456789abcdef0123456789abcdef");
  // The second message is default-built, with every field absent.
  rpc.publish = {m, Message{}};
  Control c;
  c.ihave = {{"blocks", {bytes("id1"), bytes("id2")}}, {std::nullopt, {}}};
  c.iwant = {{{bytes("id3")}}};
  c.graft = {{"blocks"}, {std::nullopt}};
  // The second PRUNE peer and the second PRUNE carry no fields at all; only the first PRUNE has a
  // backoff, 60.
  c.prune = {{"blocks", {{bytes("peer"), bytes("record")}, {std::nullopt, std::nullopt}}, 60},
             {std::nullopt, {}, std::nullopt}};
  rpc.control = c;
  return rpc;
}

// Mirrors full_rpc field by field and in the same order, since repeated entries must line up for
// both the byte comparison and decoded equality.
pb::RPC full_reference() {
  pb::RPC rpc;
  auto* s = rpc.add_subscriptions();
  s->set_subscribe(true);
  s->set_topicid("blocks");
  s = rpc.add_subscriptions();
  s->set_subscribe(false);
  s->set_topicid("chat");
  // A subscription with neither flag nor topic, matching the third of ours.
  rpc.add_subscriptions();
  auto* m = rpc.add_publish();
  // The length is given because the string starts with a zero byte and would otherwise be cut to
  // nothing.
  m->set_from(std::string("\x00\x24\x08\x01\x12\x20" "0123456789abcdef0123456789abcdef", 38));
  m->set_data("payload");
  // Likewise for the sequence number, whose first bytes are zero.
  m->set_seqno(std::string("\x00\x00\x00\x00\x00\x00\x01\x02", 8));
  m->set_topic("blocks");
  m->set_signature(std::string(64, '\xab'));
  m->set_key("\x08\x01\x12\x20" "0123456789abcdef0123456789abcdef");
  rpc.add_publish();
  auto* c = rpc.mutable_control();
  auto* ih = c->add_ihave();
  ih->set_topicid("blocks");
  ih->add_messageids("id1");
  ih->add_messageids("id2");
  c->add_ihave();
  c->add_iwant()->add_messageids("id3");
  c->add_graft()->set_topicid("blocks");
  c->add_graft();
  auto* pr = c->add_prune();
  pr->set_topicid("blocks");
  auto* pi = pr->add_peers();
  pi->set_peerid("peer");
  pi->set_signedpeerrecord("record");
  pr->add_peers();
  pr->set_backoff(60);
  c->add_prune();
  return rpc;
}

// Fields set to empty values stay present. The encoder must write a zero-length data and topic and
// an empty control, as the reference does once its setters and mutable_control are called.
Rpc present_but_empty_rpc() {
  Rpc rpc;
  Message m;
  m.data = Bytes{};
  m.topic = "";
  rpc.publish = {m};
  rpc.control = Control{};
  return rpc;
}

pb::RPC present_but_empty_reference() {
  pb::RPC rpc;
  auto* m = rpc.add_publish();
  m->set_data("");
  m->set_topic("");
  rpc.mutable_control();
  return rpc;
}

// The largest 64-bit backoff, which needs a ten-byte varint.
Rpc big_backoff_rpc() {
  Rpc rpc;
  rpc.control = Control{};
  rpc.control->prune = {{"t", {}, UINT64_MAX}};
  return rpc;
}

pb::RPC big_backoff_reference() {
  pb::RPC rpc;
  auto* p = rpc.mutable_control()->add_prune();
  p->set_topicid("t");
  p->set_backoff(UINT64_MAX);
  return rpc;
}

// Each case must encode to the reference's bytes exactly and decode from those bytes back to the
// same Rpc.
TEST(GossipsubRpcCodec, MatchesReferenceEncodingBothWays) {
  const CrossCase cases[] = {
      {"empty rpc (our subscription announcement)", Rpc{}, [] { return pb::RPC(); }},
      {"every field of every message", full_rpc(), full_reference},
      {"present but empty fields keep their presence", present_but_empty_rpc(), present_but_empty_reference},
      {"64-bit backoff", big_backoff_rpc(), big_backoff_reference},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reference = c.reference().SerializeAsString();
    EXPECT_EQ(as_string(encode_rpc(c.ours)), reference);
    const auto decoded = decode_rpc(view(reference));
    ASSERT_TRUE(decoded.has_value());
    // Message fields are optionals, so this equality also compares presence: a field decoded as
    // present where it was absent fails.
    EXPECT_EQ(*decoded, c.ours);
  }
}

TEST(GossipsubRpcCodec, SkipsUnknownFieldsOfEveryWireType) {
  pb::RPC reference = full_reference();
  // Unknown fields: varint 15, fixed64 16, length-delimited 17, fixed32 18 at the top level,
  // and an IDONTWANT (control field 5) as a later protocol version sends it.
  auto* unknown = reference.mutable_unknown_fields();
  unknown->AddVarint(15, 300);
  unknown->AddFixed64(16, 1);
  unknown->AddLengthDelimited(17, "ignored");
  unknown->AddFixed32(18, 7);
  // This unknown control entry is itself a nested message, so the decoder must skip it whole as
  // length-delimited bytes.
  reference.mutable_control()->mutable_unknown_fields()->AddLengthDelimited(5, "\x0a\x02id");
  // An unknown varint inside the first published message checks skipping below the top level as
  // well.
  reference.mutable_publish(0)->mutable_unknown_fields()->AddVarint(7, 1);
  const auto decoded = decode_rpc(view(reference.SerializeAsString()));
  ASSERT_TRUE(decoded.has_value());
  // With every unknown field skipped, the result equals full_rpc exactly.
  EXPECT_EQ(*decoded, full_rpc());
}

TEST(GossipsubRpcCodec, RefusesMalformedInput) {
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"length past the end", std::string("\x0a\x05\x08\x01", 4)},
      {"tag cut inside its varint", std::string("\x80", 1)},
      {"varint longer than 10 bytes", std::string("\x78") + std::string(10, '\xff') + std::string("\x01", 1)},
      {"tenth varint byte over 1", std::string("\x78") + std::string(9, '\xff') + std::string("\x02", 1)},
      {"field number 0", std::string("\x02\x00", 2)},
      {"start group wire type", std::string("\x7b", 1)},
      {"wire type 7", std::string("\x7f", 1)},
      {"subscription sent as varint", std::string("\x08\x01", 2)},
      {"subscribe flag sent as bytes", std::string("\x0a\x03\x0a\x01x", 5)},
      {"backoff sent as bytes", std::string("\x1a\x05\x22\x03\x1a\x01x", 7)},
      {"fixed64 cut short", std::string("\x79\x01\x02", 3)},
      {"nested message cut short", std::string("\x12\x02\x0a\x05", 4)},
      {"malformed prune peer deep inside control", std::string("\x1a\x06\x22\x04\x12\x02\x0a\x09", 8)},
  };
  // Each input must decode to no value, never to a partial RPC.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_rpc(view(c.input)).has_value());
  }
}

// Protobuf merges a message field that appears twice. Two serialized RPCs joined end to end
// therefore parse as one control holding both the GRAFT and the PRUNE.
TEST(GossipsubRpcCodec, RepeatedControlFieldsMergeLikeProtobuf) {
  pb::RPC first;
  first.mutable_control()->add_graft()->set_topicid("a");
  pb::RPC second;
  second.mutable_control()->add_prune()->set_topicid("b");
  const std::string joined = first.SerializeAsString() + second.SerializeAsString();
  pb::RPC merged;
  ASSERT_TRUE(merged.ParseFromString(joined));
  const auto decoded = decode_rpc(view(joined));
  ASSERT_TRUE(decoded.has_value());
  // Re-encoding our decoded RPC must equal the reference's merged RPC byte for byte, so our
  // decoder merged the two control fields the same way.
  EXPECT_EQ(as_string(encode_rpc(*decoded)), merged.SerializeAsString());
}

}  // namespace
}  // namespace orvik::net::gossipsub
