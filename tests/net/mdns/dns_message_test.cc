/*
 * Tests the DNS message codec used by mDNS at the byte level. One test round-trips through
 * encode_dns_message and parse_dns_message. The others build wire bytes by hand with header,
 * label_name and cat, checking the parser on compression pointers, malformed input, undecodable
 * records and name-length limits. The encoder is checked on names and strings the wire cannot
 * hold, and dns_names_equal on letter case.
 */
#include "net/mdns/dns_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik::net::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Twelve header bytes: id 0, the flags big-endian, then the four section counts with their high
// byte fixed at 0, so a count above 255 cannot be written here.
Bytes header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar) {
  return {0, 0, static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags), 0,
          static_cast<std::uint8_t>(qd), 0, static_cast<std::uint8_t>(an), 0, static_cast<std::uint8_t>(ns),
          0, static_cast<std::uint8_t>(ar)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes each label as its length byte and its bytes, then the root zero. It checks nothing, so a
// label may contain a dot.
Bytes label_name(std::initializer_list<std::string> labels) {
  Bytes out;
  for (const auto& l : labels) {
    out.push_back(static_cast<std::uint8_t>(l.size()));
    out.insert(out.end(), l.begin(), l.end());
  }
  out.push_back(0);
  return out;
}

// 17 bytes. Offset 12 is right after the header, which is why pointers below use 0xC0 12.
const Bytes kService = label_name({"_p2p", "_udp", "local"});  // at offset 12 when first
// Type and class big-endian: 12 for PTR, 1 for IN.
const Bytes kPtrInClass = {0, 12, 0, 1};

TEST(DnsMessage, RoundTripsAQueryAndAnAnswerWithPtrAndTxt) {
  DnsMessage message;
  message.flags = kFlagResponse | kFlagAuthoritative;
  message.questions.push_back({"_p2p._udp.local", kTypePtr, kClassIn});
  message.answers.push_back({"_p2p._udp.local", kTypePtr, kClassIn, 360, "peer1._p2p._udp.local", {}, {}});
  // The empty TXT string must survive the round trip as an entry of its own.
  message.additionals.push_back({"peer1._p2p._udp.local", kTypeTxt, kClassIn, 360, "",
                                 {"dnsaddr=/ip4/10.0.0.1/tcp/4001/p2p/abc", ""}, {}});
  // A class with its top bit set must come back unchanged, not masked.
  message.additionals.push_back({"host.local", kTypeA, kClassIn | kClassTopBit, 120, "", {}, {10, 0, 0, 1}});

  auto bytes = encode_dns_message(message);
  ASSERT_TRUE(bytes);
  auto back = parse_dns_message(*bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->is_response());
  ASSERT_EQ(back->questions.size(), 1u);
  EXPECT_EQ(back->questions[0].name, "_p2p._udp.local");
  EXPECT_EQ(back->questions[0].type, kTypePtr);
  ASSERT_EQ(back->answers.size(), 1u);
  EXPECT_EQ(back->answers[0].ttl, 360u);
  EXPECT_EQ(back->answers[0].ptr_target, "peer1._p2p._udp.local");
  ASSERT_EQ(back->additionals.size(), 2u);
  EXPECT_EQ(back->additionals[0].texts,
            (std::vector<std::string>{"dnsaddr=/ip4/10.0.0.1/tcp/4001/p2p/abc", ""}));
  EXPECT_EQ(back->additionals[1].rclass, kClassIn | kClassTopBit);
  EXPECT_EQ(back->additionals[1].rdata, (Bytes{10, 0, 0, 1}));
}

TEST(DnsMessage, FollowsCompressionPointersInNamesAndPtrData) {
  // Question "_p2p._udp.local" at 12; the answer's owner name points to it and
  // its PTR data is "peer" followed by a pointer to it as well.
  Bytes ptr_data = cat({{4, 'p', 'e', 'e', 'r'}, {0xC0, 12}});
  // After the question, the answer has a pointer owner name, type PTR, class IN, TTL 120 and data
  // length 7, then the 7 bytes of PTR data.
  Bytes msg = cat({header(kFlagResponse, 1, 1, 0, 0), kService, kPtrInClass, {0xC0, 12}, {0, 12, 0, 1},
                   {0, 0, 0, 120}, {0, static_cast<std::uint8_t>(ptr_data.size())}, ptr_data});
  auto parsed = parse_dns_message(msg);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->answers.size(), 1u);
  EXPECT_EQ(parsed->answers[0].name, "_p2p._udp.local");
  EXPECT_EQ(parsed->answers[0].ptr_target, "peer._p2p._udp.local");
  EXPECT_EQ(parsed->answers[0].ttl, 120u);
}

struct MalformedCase {
  const char* rule;
  Bytes bytes;
};

class RefusedMessages : public ::testing::TestWithParam<MalformedCase> {};

// Each case must yield no message; a crash or an out-of-range read fails the test another way.
TEST_P(RefusedMessages, AreRefusedWithoutCrashing) { EXPECT_FALSE(parse_dns_message(GetParam().bytes)); }

// Each label is 63 bytes, so a name takes 64 bytes per label plus 1 for the root: long_name(4) is
// 257 bytes.
Bytes long_name(std::size_t labels) {
  Bytes out;
  for (std::size_t i = 0; i < labels; ++i) {
    out.push_back(63);
    out.insert(out.end(), 63, 'a');
  }
  out.push_back(0);
  return out;
}

// The name generator uses each rule as the test's name, so rules are written as identifiers.
INSTANTIATE_TEST_SUITE_P(
    DnsMessage, RefusedMessages,
    ::testing::Values(
        MalformedCase{"empty", {}},
        MalformedCase{"short_header", {0, 0, 0, 0, 0, 1}},
        MalformedCase{"question_count_beyond_the_bytes", header(0, 5, 0, 0, 0)},
        MalformedCase{"answer_count_beyond_the_bytes", header(kFlagResponse, 0, 200, 0, 0)},
        MalformedCase{"label_runs_past_the_end", cat({header(0, 1, 0, 0, 0), {10, 'a', 'b'}})},
        MalformedCase{"name_without_root", cat({header(0, 1, 0, 0, 0), {3, 'a', 'b', 'c'}})},
        MalformedCase{"question_without_type_and_class", cat({header(0, 1, 0, 0, 0), kService})},
        MalformedCase{"pointer_to_itself", cat({header(0, 1, 0, 0, 0), {0xC0, 12}, kPtrInClass})},
        MalformedCase{"pointer_forwards", cat({header(0, 1, 0, 0, 0), {0xC0, 14, 0}, kPtrInClass})},
        MalformedCase{"two_pointers_in_a_loop",
                      cat({header(0, 1, 0, 0, 0), {1, 'a', 0xC0, 14, 0xC0, 12}, kPtrInClass})},
        MalformedCase{"pointer_cut_in_half", cat({header(0, 1, 0, 0, 0), {0xC0}})},
        MalformedCase{"reserved_label_type", cat({header(0, 1, 0, 0, 0), {0x40, 0}, kPtrInClass})},
        MalformedCase{"name_over_255_bytes", cat({header(0, 1, 0, 0, 0), long_name(4), kPtrInClass})},
        MalformedCase{"record_data_longer_than_the_message",
                      cat({header(kFlagResponse, 0, 1, 0, 0), kService, {0, 16, 0, 1, 0, 0, 0, 9, 0, 50, 3}})},
        MalformedCase{"record_without_data_length",
                      cat({header(kFlagResponse, 0, 1, 0, 0), kService, {0, 16, 0, 1, 0, 0, 0, 9}})}),
    [](const auto& info) { return std::string(info.param.rule); });

TEST(DnsMessage, ALongNameBuiltFromPointersIsRefusedAt255Bytes) {
  // Three 63-byte labels, then a name that adds one more label before pointing
  // to them: 4 * 64 + 1 = 257 bytes once expanded.
  Bytes msg = cat({header(0, 2, 0, 0, 0), long_name(3), kPtrInClass, {63}, Bytes(63, 'b'), {0xC0, 12},
                   kPtrInClass});
  // The whole message is refused, not just the long question.
  EXPECT_FALSE(parse_dns_message(msg));
  // 3 labels alone (193 bytes) are fine.
  Bytes ok = cat({header(0, 2, 0, 0, 0), long_name(3), kPtrInClass, {0xC0, 12}, kPtrInClass});
  auto parsed = parse_dns_message(ok);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->questions.size(), 2u);
  EXPECT_EQ(parsed->questions[1].name, parsed->questions[0].name);
}

TEST(DnsMessage, ARecordWhoseDataDoesNotDecodeIsDroppedAndTheRestKept) {
  // TXT whose character-string claims 9 bytes in 3, PTR data with bytes after
  // its name, a PTR whose target points forwards; then one good TXT.
  Bytes bad_txt = cat({kService, {0, 16, 0, 1, 0, 0, 0, 9, 0, 3, 9, 'a', 'b'}});
  // Its owner name points to the service name at 12. Its data length of 3 covers a root name plus
  // two more bytes.
  Bytes bad_ptr = {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 9, 0, 3, 0, 'x', 'y'};
  Bytes forward_ptr = {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 9, 0, 2, 0xC0, 0x7F};
  Bytes good_txt = {0xC0, 12, 0, 16, 0, 1, 0, 0, 0, 9, 0, 4, 3, 'x', '=', 'y'};
  // The header counts four answers and only the last decodes; each bad record's data length lets
  // the parser step past it.
  Bytes msg = cat({header(kFlagResponse, 0, 4, 0, 0), bad_txt, bad_ptr, forward_ptr, good_txt});
  auto parsed = parse_dns_message(msg);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->answers.size(), 1u);
  EXPECT_EQ(parsed->answers[0].texts, std::vector<std::string>{"x=y"});
}

// A dot inside a label cannot be written in the dotted name string, so that record is skipped and
// the next one kept.
TEST(DnsMessage, ANameWithADotInsideALabelIsSkippedNotMisread) {
  Bytes msg = cat({header(kFlagResponse, 0, 2, 0, 0), label_name({"a.b", "local"}),
                   {0, 16, 0, 1, 0, 0, 0, 9, 0, 2, 1, 'z'}, label_name({"c", "local"}),
                   {0, 16, 0, 1, 0, 0, 0, 9, 0, 2, 1, 'y'}});
  auto parsed = parse_dns_message(msg);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->answers.size(), 1u);
  EXPECT_EQ(parsed->answers[0].name, "c.local");
}

TEST(DnsMessage, EncoderRefusesWhatTheWireCannotHold) {
  struct Case {
    const char* rule;
    DnsMessage message;
  };
  auto with_question = [](std::string name) {
    DnsMessage m;
    m.questions.push_back({std::move(name), kTypePtr, kClassIn});
    return m;
  };
  auto with_txt = [](std::string text) {
    DnsMessage m;
    m.answers.push_back({"a.local", kTypeTxt, kClassIn, 1, "", {std::move(text)}, {}});
    return m;
  };
  std::string label64(64, 'a');
  std::string name256;
  // Four 63-byte labels joined by three dots: 255 characters as text but 257 bytes on the wire.
  for (int i = 0; i < 4; ++i) name256 += std::string(63, 'a') + (i < 3 ? "." : "");
  const Case cases[] = {
      {"empty_label", with_question("a..local")},
      {"trailing_dot", with_question("a.local.")},
      {"label_over_63", with_question(label64 + ".local")},
      {"name_over_255", with_question(name256)},
      {"txt_string_over_255", with_txt(std::string(256, 'x'))},
  };
  for (const auto& c : cases) EXPECT_FALSE(encode_dns_message(c.message)) << c.rule;
  // A 255-byte string fits its one-byte length, so it is the longest the encoder takes.
  EXPECT_TRUE(encode_dns_message(with_txt(std::string(255, 'x'))));
}

// Names match regardless of letter case; a different label or an extra character still makes them
// differ.
TEST(DnsMessage, NamesCompareWithoutCase) {
  EXPECT_TRUE(dns_names_equal("_P2P._udp.LOCAL", "_p2p._udp.local"));
  EXPECT_FALSE(dns_names_equal("_p2p._udp.local", "_p2p._tcp.local"));
  EXPECT_FALSE(dns_names_equal("_p2p._udp.local", "_p2p._udp.local2"));
}

}  // namespace
}  // namespace orvik::net::mdns
