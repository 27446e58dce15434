/*
 * Tests the mDNS record layer. make_peer_answer builds a response with one PTR answer for the peer
 * service and TXT additionals that carry dnsaddr strings. parse_dns_message decodes bytes into a
 * DnsMessage. read_peer_answer turns a response back into peer, address and ttl entries, and it
 * skips the reading peer's own records. asks_for_peers classifies incoming queries, and
 * make_peer_name makes instance labels. The helpers below build records and dnsaddr strings by
 * hand, so the table cases can feed read_peer_answer layouts that make_peer_answer itself never
 * emits.
 */
#include "net/mdns/records.h"

#include <gtest/gtest.h>

#include <array>

#include "net/core/identity.h"
#include "support/seeded_identity.h"

namespace orvik::net::mdns {
namespace {

// Dereferences the parse result unchecked, so only literals known to parse may be passed.
Multiaddr addr(const char* text) { return *Multiaddr::parse(text); }

// Peers come from fixed seeds, so every run sees the same three ids. kLocal plays the reader,
// kRemote the announcer and kOther a third peer.
const PeerId kLocal = peer_from_seed(1);
const PeerId kRemote = peer_from_seed(2);
const PeerId kOther = peer_from_seed(3);

// A PTR from the service name to the given instance, with a TTL of 120 and empty TXT and trailing
// fields.
ResourceRecord ptr_record(const std::string& instance) {
  return {std::string(kServiceName), kTypePtr, kClassIn, 120, instance, {}, {}};
}
// A TXT record owned by the instance name. A ttl of 0 stands for a goodbye record.
ResourceRecord txt_record(const std::string& instance, std::vector<std::string> texts,
                          std::uint32_t ttl = 120) {
  return {instance, kTypeTxt, kClassIn, ttl, "", std::move(texts), {}};
}
// The TXT string form read_peer_answer accepts: "dnsaddr=", the address, then "/p2p/" and the
// base58 peer id as the last component.
std::string dnsaddr(const std::string& address, const PeerId& peer) {
  return "dnsaddr=" + address + "/p2p/" + peer.to_base58();
}

TEST(MdnsRecords, OurAnswerReadsBackAsOurAddressesAndHasThePtrJsNeeds) {
  const std::vector<Multiaddr> listen = {addr("/ip4/10.0.0.1/tcp/4001"), addr("/ip4/127.0.0.1/tcp/4001")};
  auto bytes = make_peer_answer(kRemote, "abcdef", listen, kRecordTtl);
  ASSERT_TRUE(bytes);
  auto message = parse_dns_message(*bytes);
  ASSERT_TRUE(message);
  ASSERT_EQ(message->answers.size(), 1u);
  EXPECT_EQ(message->answers[0].type, kTypePtr);
  EXPECT_EQ(message->answers[0].name, "_p2p._udp.local");  // exactly, as js-libp2p compares it
  EXPECT_EQ(message->answers[0].ptr_target, "abcdef._p2p._udp.local");
  // One TXT additional per listen address, each with a single dnsaddr string, so two addresses
  // give two additionals.
  ASSERT_EQ(message->additionals.size(), 2u);
  EXPECT_EQ(message->additionals[0].texts, std::vector<std::string>{dnsaddr("/ip4/10.0.0.1/tcp/4001", kRemote)});
  EXPECT_EQ(message->additionals[0].ttl, 360u);

  // Read as kLocal, a peer other than the announcer. This yields one entry per address, in listen
  // order, with the record TTL as seconds.
  auto read = read_peer_answer(*message, kLocal);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].peer, kRemote);
  EXPECT_EQ(read[0].address, listen[0]);
  EXPECT_EQ(read[1].address, listen[1]);
  EXPECT_EQ(read[0].ttl, std::chrono::seconds(360));
  // Our own answer, heard back, teaches nothing.
  EXPECT_TRUE(read_peer_answer(*message, kRemote).empty());
}

TEST(MdnsRecords, NoAddressMeansNoAnswer) {
  // An empty address list gives no message at all, not an answer without TXT records.
  EXPECT_FALSE(make_peer_answer(kLocal, "abc", {}, kRecordTtl));
}

// First our own query goes through the parser. Then hand-built messages show that the service-name
// match ignores case, that PTR and ANY questions count while other types do not, and that a
// message flagged as a response never counts as a query.
TEST(MdnsRecords, QueriesForThePeerServiceAreRecognised) {
  auto ours = parse_dns_message(make_peer_query());
  ASSERT_TRUE(ours);
  EXPECT_TRUE(asks_for_peers(*ours));

  struct Case {
    const char* rule;
    DnsMessage message;
    bool asks;
  };
  // Every question carries the top class bit next to IN, so each case checks matching with that
  // bit set.
  auto query = [](std::string name, std::uint16_t type, std::uint16_t flags = 0) {
    DnsMessage m;
    m.flags = flags;
    m.questions.push_back({std::move(name), type, kClassIn | kClassTopBit});
    return m;
  };
  const Case cases[] = {
      {"any_type", query("_p2p._udp.local", kTypeAny), true},
      {"other_case", query("_P2P._UDP.local", kTypePtr), true},
      {"other_service", query("_ipp._tcp.local", kTypePtr), false},
      {"txt_question", query("_p2p._udp.local", kTypeTxt), false},
      {"a_response", query("_p2p._udp.local", kTypePtr, kFlagResponse), false},
  };
  for (const auto& c : cases) EXPECT_EQ(asks_for_peers(c.message), c.asks) << c.rule;
}

// One table row: the records put into the answer and additional sections, and the expected reads,
// each written as "remote" or "other", a space, then the address text.
struct AnswerCase {
  const char* rule;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> additionals;
  std::vector<std::string> expected;  // "peer-seed address"
};

// Rules traced by the cases. A PTR for the service must sit in the answers section. TXT records
// must belong to that PTR's instance and may sit in either section, be quoted or hold several
// strings. The first valid dnsaddr fixes the peer, and later ones for another peer are dropped,
// though a malformed first one fixes nothing. A zero TTL yields no entry.
TEST(MdnsRecords, ReadingAnswersKeepsOnlyValidRecordsOfTheAnnouncingPeer) {
  const std::string inst = "peer._p2p._udp.local";
  const std::string a1 = "/ip4/10.0.0.2/tcp/1", a2 = "/ip4/10.0.0.2/tcp/2";
  const std::vector<AnswerCase> cases = {
      {"js_form_all_in_answers",
       {ptr_record(inst), txt_record(inst, {dnsaddr(a1, kRemote)}), txt_record(inst, {dnsaddr(a2, kRemote)})},
       {},
       {"remote " + a1, "remote " + a2}},
      {"quotes_removed", {ptr_record(inst)}, {txt_record(inst, {"\"" + dnsaddr(a1, kRemote) + "\""})},
       {"remote " + a1}},
      {"several_strings_in_one_record", {ptr_record(inst)}, {txt_record(inst, {dnsaddr(a1, kRemote), dnsaddr(a2, kRemote)})},
       {"remote " + a1, "remote " + a2}},
      {"other_peer_after_first_is_ignored",
       {ptr_record(inst)},
       {txt_record(inst, {dnsaddr(a1, kRemote)}), txt_record(inst, {dnsaddr(a2, kOther)})},
       {"remote " + a1}},
      {"malformed_first_does_not_fix_the_peer",
       {ptr_record(inst)},
       {txt_record(inst, {"dnsaddr=/ip4/300.0.0.1/tcp/1/p2p/" + kOther.to_base58()}),
        txt_record(inst, {dnsaddr(a1, kRemote)})},
       {"remote " + a1}},
      {"not_dnsaddr", {ptr_record(inst)}, {txt_record(inst, {"dnsaddrx=" + a1, kRemote.to_base58()})}, {}},
      {"no_p2p_component", {ptr_record(inst)}, {txt_record(inst, {"dnsaddr=" + a1})}, {}},
      {"p2p_not_last", {ptr_record(inst)}, {txt_record(inst, {"dnsaddr=/p2p/" + kRemote.to_base58() + a1})}, {}},
      {"only_p2p", {ptr_record(inst)}, {txt_record(inst, {"dnsaddr=/p2p/" + kRemote.to_base58()})}, {}},
      {"bad_peer_id", {ptr_record(inst)}, {txt_record(inst, {"dnsaddr=" + a1 + "/p2p/notapeer"})}, {}},
      {"txt_of_another_instance", {ptr_record(inst)}, {txt_record("x._p2p._udp.local", {dnsaddr(a1, kRemote)})}, {}},
      {"no_ptr_for_the_service", {}, {txt_record(inst, {dnsaddr(a1, kRemote)})}, {}},
      {"ptr_in_additionals_only", {}, {ptr_record(inst), txt_record(inst, {dnsaddr(a1, kRemote)})}, {}},
      {"zero_ttl_goodbye", {ptr_record(inst)}, {txt_record(inst, {dnsaddr(a1, kRemote)}, 0)}, {}},
  };
  for (const auto& c : cases) {
    DnsMessage message;
    // Every case is flagged as a response, so only the record content decides what is read.
    message.flags = kFlagResponse;
    message.answers = c.answers;
    message.additionals = c.additionals;
    std::vector<std::string> got;
    for (const auto& a : read_peer_answer(message, kLocal))
      got.push_back((a.peer == kRemote ? "remote " : "other ") + a.address.to_string());
    EXPECT_EQ(got, c.expected) << c.rule;
  }
}

TEST(MdnsRecords, AddressesThatDoNotFitAStringAreLeftOut) {
  // /ip6 addresses with a long tail are the only ones that can grow past 255.
  std::string long_tail = "/ip4/10.0.0.1/tcp/1";
  while (long_tail.size() < 240) long_tail += "/ip4/10.0.0.1/tcp/1";
  auto too_long = Multiaddr::parse(long_tail);
  ASSERT_TRUE(too_long);
  const std::vector<Multiaddr> listen = {*too_long, addr("/ip4/10.0.0.1/tcp/2")};
  auto bytes = make_peer_answer(kLocal, "abc", listen, kRecordTtl);
  ASSERT_TRUE(bytes);
  // Read as kRemote, because kLocal is the announcer here. Only the short address survives; the
  // answer is still built with the other address.
  auto read = read_peer_answer(*parse_dns_message(*bytes), kRemote);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].address, listen[1]);
}

TEST(MdnsRecords, PeerNamesAreFreshLabels) {
  // Each call gives a new 32-character label with no dot, so it can stand as one DNS label in
  // front of the service name.
  auto a = make_peer_name(), b = make_peer_name();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find('.'), std::string::npos);
}

}  // namespace
}  // namespace orvik::net::mdns
