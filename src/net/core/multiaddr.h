// Multiaddr: a self-describing network address, in text ("/ip4/1.2.3.4/tcp/80")
// and binary (<varint code><value>...) form. Known protocols: ip4, ip6, tcp,
// udp, p2p (value: peer id multihash, base58btc in text; "ipfs" is read as an
// alias). Anything else is refused with an error text naming it.
// Pure code; conversions to Asio endpoints live in multiaddr_endpoint.h.
#ifndef ORVIK_NET_CORE_MULTIADDR_H_
#define ORVIK_NET_CORE_MULTIADDR_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/core/peer_id.h"

namespace orvik::net {

enum class MultiaddrProtocol : std::uint32_t {
  kIp4 = 0x04,
  kTcp = 0x06,
  kUdp = 0x0111,
  kIp6 = 0x29,
  kP2p = 0x01a5,
};

// Largest binary multiaddr accepted by from_bytes, and by parse (in binary form).
inline constexpr std::size_t kMaxMultiaddrBytes = 1024;

struct MultiaddrComponent {
  MultiaddrProtocol protocol;
  std::vector<std::uint8_t> value;  // binary value: 4/16 address bytes, 2-byte big-endian port, peer id bytes

  friend bool operator==(const MultiaddrComponent&, const MultiaddrComponent&) = default;
  friend auto operator<=>(const MultiaddrComponent&, const MultiaddrComponent&) = default;
};

class Multiaddr {
 public:
  Multiaddr() = default;
  explicit Multiaddr(std::vector<MultiaddrComponent> components) : components_(std::move(components)) {}

  // On failure returns nothing and, when `error` is given, says why.
  static std::optional<Multiaddr> parse(std::string_view text, std::string* error = nullptr);
  static std::optional<Multiaddr> from_bytes(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

  std::string to_string() const;
  std::vector<std::uint8_t> to_bytes() const;

  bool empty() const { return components_.empty(); }
  const std::vector<MultiaddrComponent>& components() const { return components_; }

  // The peer id of a last /p2p component, if there is one.
  std::optional<PeerId> peer_id() const;
  // This address without a last /p2p component (unchanged when there is none).
  Multiaddr without_peer_id() const;
  // This address with /p2p/<id> appended.
  Multiaddr with_peer_id(const PeerId& id) const;

  friend bool operator==(const Multiaddr&, const Multiaddr&) = default;
  friend auto operator<=>(const Multiaddr&, const Multiaddr&) = default;

 private:
  std::vector<MultiaddrComponent> components_;
};

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_MULTIADDR_H_
