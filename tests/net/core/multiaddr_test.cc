/*
 * Checks the multiaddr codec in both directions: text is parsed, printed back and encoded to
 * bytes, and the bytes are decoded again to the same value. Table tests pin exact text and binary
 * forms, the normalised text printed for looser input, and the error text given for each refused
 * string or byte sequence. One limit applies to both forms, so any text that parses can also be
 * read back from its own bytes. Later tests cover adding, finding and removing a trailing /p2p
 * component, and converting TCP multiaddrs to and from socket endpoints.
 */
#include "net/core/multiaddr.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/hex.h"
#include "net/core/identity.h"
#include "net/tcp/multiaddr_endpoint.h"

namespace orvik::net {
namespace {

using testing::from_hex;
using testing::to_hex;

// A base58 peer id reused by several tests; its parsed bytes also give the expected binary form of
// the /p2p case.
constexpr const char* kEdPeer = "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";

// hex is a std::string rather than a const char* so a case can append ed_hex, which is only known
// at run time.
struct AddrCase {
  const char* text;
  std::string hex;
};

TEST(Multiaddr, TextAndBytesVectors) {
  const auto ed_peer = PeerId::parse(kEdPeer);
  ASSERT_TRUE(ed_peer.has_value());
  // The binary /p2p value of this peer id is its raw bytes. In the case below, "a503" is the
  // varint of 421 (the varint test pairs the two), and 0x26 = 38 is the byte length of an
  // identity-form peer id.
  const std::string ed_hex = to_hex(ed_peer->bytes());
  // In the Qm case, the length byte 0x22 = 34 matches the byte size the peer id test expects for
  // that SHA-256 id.
  const AddrCase cases[] = {
      {"/ip4/127.0.0.1/tcp/4001", "047f000001060fa1"},
      {"/ip4/0.0.0.0/tcp/0", "04000000000600 00"},
      {"/ip4/1.2.3.4/udp/5353", "0401020304910214e9"},
      {"/ip6/::1/tcp/8080", "2900000000000000000000000000000001061f90"},
      {"/ip6/fe80::1:2/udp/65535", "29fe80000000000000000000000001000291 02ffff"},
      {"/ip4/10.0.0.2/tcp/80/p2p/QmNnooDu7bfjPFoTZYxMNLWUQJyrVwtbZg5gBMjTezGAJN",
       "040a00000206 0050 a503 22 1220" "06b3608aa000274049eb28ad8e793a26ff6fab281a7d3bd77cd18eb745dfaabb"},
      {"/p2p/12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA", "a503 26" + ed_hex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto parsed = Multiaddr::parse(c.text, &error);
    // ASSERT returns from the whole test, so a parse failure also skips the cases after it.
    ASSERT_TRUE(parsed.has_value()) << error;
    EXPECT_EQ(parsed->to_string(), c.text);
    // The expected hex goes through from_hex and to_hex, so both sides are compared in to_hex's
    // own form rather than against the grouped case text.
    EXPECT_EQ(to_hex(parsed->to_bytes()), to_hex(from_hex(c.hex)));
    // Decoding the encoded bytes must give a value equal to the one parsed from text, so the
    // binary path is checked on its own.
    auto decoded = Multiaddr::from_bytes(parsed->to_bytes(), &error);
    ASSERT_TRUE(decoded.has_value()) << error;
    EXPECT_EQ(*decoded, *parsed);
  }
}

// Covers three rewrites: a full ip6 form shortened to "::" notation, a leading zero and a trailing
// slash dropped, and /ipfs printed as /p2p.
TEST(Multiaddr, TextIsNormalisedAndIpfsReadsAsP2p) {
  const std::pair<const char*, const char*> cases[] = {
      {"/ip6/0:0:0:0:0:0:0:1/tcp/1", "/ip6/::1/tcp/1"},
      {"/ip4/127.0.0.1/tcp/01/", "/ip4/127.0.0.1/tcp/1"},
      {"/ipfs/12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA",
       "/p2p/12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA"},
  };
  for (const auto& [in, out] : cases) {
    // The error pointer is left out here, so parse also works without one.
    auto parsed = Multiaddr::parse(in);
    ASSERT_TRUE(parsed.has_value()) << in;
    EXPECT_EQ(parsed->to_string(), out);
  }
}

// The text is a string_view so one case can hold an embedded NUL with an explicit length.
struct BadText {
  std::string_view text;
  const char* error_contains;
};

TEST(Multiaddr, BadTextIsRefusedWithAClearError) {
  // Only a substring of each error is checked, so messages may carry more detail. The last case
  // has 19 bytes with a NUL after the address and must be refused instead of being cut short at
  // the NUL.
  const BadText cases[] = {
      {"", "start with '/'"},
      {"ip4/1.2.3.4", "start with '/'"},
      {"/", "empty protocol"},
      {"/dns4/example.com/tcp/80", "unsupported protocol: dns4"},
      {"/ip4/1.2.3.4/tcp/80/ws", "unsupported protocol: ws"},
      {"/ip4/127.0.0.1/quic-v1", "unsupported protocol: quic-v1"},
      {"/ip4/1.2.3", "invalid ip4 address"},
      {"/ip4/256.1.1.1", "invalid ip4 address"},
      {"/ip6/1.2.3.4", "invalid ip6 address"},
      {"/ip4/1.2.3.4/tcp", "missing value for tcp"},
      {"/ip4/1.2.3.4/tcp/65536", "invalid tcp port"},
      {"/ip4/1.2.3.4/tcp/-1", "invalid tcp port"},
      {"/ip4/1.2.3.4/udp/x", "invalid udp port"},
      {"/ip4/1.2.3.4//tcp/1", "empty protocol"},
      {"/p2p/notapeerid0", "invalid p2p peer id"},
      {std::string_view("/ip4/1.2.3.4\0/tcp/1", 19), "invalid ip4 value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(Multiaddr::parse(c.text, &error).has_value());
    EXPECT_NE(error.find(c.error_contains), std::string::npos) << error;
  }

  // Text is held to the binary limit too, so whatever parses reads back from
  // its own bytes: 5 + 3 x 339 = 1,022 bytes pass, 1,025 do not.
  auto with_ports = [](int n) {
    std::string text = "/ip4/1.2.3.4";
    for (int i = 0; i < n; ++i) text += "/tcp/1";
    return text;
  };
  // 339 ports is the most that fits under the byte limit given in the comment above.
  auto longest = Multiaddr::parse(with_ports(339));
  ASSERT_TRUE(longest.has_value());
  // The longest accepted text must also decode from its own bytes, so the text and binary limits
  // agree.
  EXPECT_EQ(Multiaddr::from_bytes(longest->to_bytes()), longest);
  std::string error;
  // One more port makes 1,025 bytes, which is over the limit, and parse must report it.
  EXPECT_FALSE(Multiaddr::parse(with_ports(340), &error).has_value());
  EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

// Each byte sequence must fail with a non-empty error. The padded varint fails because
// multiformats varints must be minimal, as the varint test requires.
TEST(Multiaddr, BadBytesAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"empty", ""},
      {"unknown code (dns4 = 54)", "36 03616263"},
      {"ip4 cut short", "047f0000"},
      {"tcp port cut short", "047f00000106 0f"},
      {"p2p length past the end", "a503 26 0024"},
      {"p2p value not a peer id", "a503 02 aabb"},
      {"code varint never ends", "ffffffffffffffffffff"},
      {"padded code varint", "8400 7f000001"},
  };
  for (const auto& [name, hex] : cases) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(Multiaddr::from_bytes(from_hex(hex), &error).has_value());
    EXPECT_FALSE(error.empty());
  }
  // Two bytes over kMaxMultiaddrBytes are refused whatever their content.
  EXPECT_FALSE(Multiaddr::from_bytes(std::vector<std::uint8_t>(kMaxMultiaddrBytes + 2, 0x06)).has_value());
}

// peer_id() reports only a final /p2p component. with_peer_id appends one, and without_peer_id
// removes a final one and otherwise returns the address unchanged.
TEST(Multiaddr, PeerIdComponentIsFoundAddedAndRemovedOnlyAtTheEnd) {
  const auto id = PeerId::parse(kEdPeer);
  ASSERT_TRUE(id.has_value());
  const auto base = Multiaddr::parse("/ip4/192.168.1.7/tcp/4001");
  ASSERT_TRUE(base.has_value());
  const auto full = base->with_peer_id(*id);
  EXPECT_EQ(full.to_string(), std::string("/ip4/192.168.1.7/tcp/4001/p2p/") + kEdPeer);
  EXPECT_EQ(full.peer_id(), id);
  EXPECT_EQ(full.without_peer_id(), *base);
  EXPECT_EQ(base->without_peer_id(), *base);
  EXPECT_FALSE(base->peer_id().has_value());
  // A /p2p in the middle is not a trailing peer id.
  const auto middle = Multiaddr::parse(std::string("/p2p/") + kEdPeer + "/ip4/1.2.3.4");
  ASSERT_TRUE(middle.has_value());
  EXPECT_FALSE(middle->peer_id().has_value());
  EXPECT_EQ(middle->without_peer_id(), *middle);
}

// Each address must map to an endpoint, and from_endpoint must map back to the address without its
// /p2p part. This shows that to_endpoint ignores a trailing peer id and that ip6 endpoints print
// in brackets.
TEST(MultiaddrEndpoint, ConvertsTcpAddressesBothWays) {
  const std::pair<std::string, const char*> cases[] = {
      {"/ip4/127.0.0.1/tcp/4001", "127.0.0.1:4001"},
      {"/ip6/::1/tcp/9", "[::1]:9"},
      {std::string("/ip4/10.1.2.3/tcp/7/p2p/") + kEdPeer, "10.1.2.3:7"},
  };
  for (const auto& [text, endpoint_text] : cases) {
    SCOPED_TRACE(text);
    auto addr = Multiaddr::parse(text);
    ASSERT_TRUE(addr.has_value());
    auto ep = tcp::to_endpoint(*addr);
    ASSERT_TRUE(ep.has_value());
    std::ostringstream os;
    os << *ep;
    EXPECT_EQ(os.str(), endpoint_text);
    EXPECT_EQ(tcp::from_endpoint(*ep), addr->without_peer_id());
  }
  // Refused inputs: UDP instead of TCP, no port at all, and a second TCP component after the
  // first.
  for (const char* text : {"/ip4/127.0.0.1/udp/1", "/ip4/127.0.0.1", "/ip4/1.1.1.1/tcp/1/tcp/2"}) {
    EXPECT_FALSE(tcp::to_endpoint(*Multiaddr::parse(text)).has_value()) << text;
  }
}

}  // namespace
}  // namespace orvik::net
