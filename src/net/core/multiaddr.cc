/*
 * Converts multiaddrs between text and binary through one table of known protocols, each with its
 * code, text name and fixed value size. parse splits the text at '/' into name and value pairs and
 * turns each value into binary; from_bytes reads code, optional length and value in turn;
 * to_string and to_bytes walk the components back out. Both readers cap the binary size at
 * kMaxMultiaddrBytes and check each p2p value as a peer id.
 */
#include "net/core/multiaddr.h"

#include <arpa/inet.h>

#include <charconv>

#include "net/core/varint.h"

namespace orvik::net {

namespace {

// Binary value size of each protocol; 0 means a varint length prefix.
struct ProtocolInfo {
  MultiaddrProtocol protocol;
  std::string_view name;
  // Zero only for p2p, whose value length varies, so its binary value carries a varint length
  // prefix.
  std::size_t fixed_size;
};

constexpr ProtocolInfo kProtocols[] = {
    {MultiaddrProtocol::kIp4, "ip4", 4},  {MultiaddrProtocol::kTcp, "tcp", 2}, {MultiaddrProtocol::kUdp, "udp", 2},
    {MultiaddrProtocol::kIp6, "ip6", 16}, {MultiaddrProtocol::kP2p, "p2p", 0},
};

const ProtocolInfo* find_by_code(std::uint64_t code) {
  for (const auto& p : kProtocols) {
    if (static_cast<std::uint64_t>(p.protocol) == code) return &p;
  }
  return nullptr;
}

const ProtocolInfo* find_by_name(std::string_view name) {
  // ipfs maps to the same entry as p2p, so text written with it is printed back as /p2p/.
  if (name == "ipfs") name = "p2p";
  for (const auto& p : kProtocols) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Stores the message only when the caller asked for one, and returns false so callers can return
// its result directly.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

bool value_from_text(const ProtocolInfo& info, std::string_view text, std::vector<std::uint8_t>& out,
                     std::string* error) {
  const std::string value(text);
  // inet_pton reads up to a NUL; a value with one inside is not an address.
  if (value.find('\0') != std::string::npos) return fail(error, "invalid " + std::string(info.name) + " value");
  switch (info.protocol) {
    case MultiaddrProtocol::kIp4: {
      out.resize(4);
      if (inet_pton(AF_INET, value.c_str(), out.data()) != 1) return fail(error, "invalid ip4 address: " + value);
      return true;
    }
    case MultiaddrProtocol::kIp6: {
      out.resize(16);
      if (inet_pton(AF_INET6, value.c_str(), out.data()) != 1) return fail(error, "invalid ip6 address: " + value);
      return true;
    }
    case MultiaddrProtocol::kTcp:
    case MultiaddrProtocol::kUdp: {
      unsigned port = 0;
      const auto* end = value.data() + value.size();
      auto [ptr, ec] = std::from_chars(value.data(), end, port);
      // from_chars takes no sign or white space and ptr must reach the end, so "80" passes while
      // "", "+80", "80a" and "70000" are refused.
      if (value.empty() || ec != std::errc() || ptr != end || port > 65535) {
        return fail(error, "invalid " + std::string(info.name) + " port: " + value);
      }
      // Big-endian: port 8080 becomes 0x1f 0x90.
      out = {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xff)};
      return true;
    }
    case MultiaddrProtocol::kP2p: {
      auto id = PeerId::parse(value);
      if (!id) return fail(error, "invalid p2p peer id: " + value);
      // The stored value is the peer id's multihash bytes, not its base58 text.
      out = id->bytes();
      return true;
    }
  }
  return fail(error, "unsupported protocol");
}

std::string value_to_text(const MultiaddrComponent& c) {
  const ProtocolInfo* info = find_by_code(static_cast<std::uint64_t>(c.protocol));
  // A value of the wrong size for a fixed-size protocol prints as "?", which also keeps the port
  // read below within its two bytes.
  if (info == nullptr || (info->fixed_size != 0 && c.value.size() != info->fixed_size)) return "?";
  switch (c.protocol) {
    case MultiaddrProtocol::kIp4:
    case MultiaddrProtocol::kIp6: {
      char buf[INET6_ADDRSTRLEN] = {};
      const int family = c.protocol == MultiaddrProtocol::kIp4 ? AF_INET : AF_INET6;
      if (inet_ntop(family, c.value.data(), buf, sizeof buf) == nullptr) return "?";
      return buf;
    }
    case MultiaddrProtocol::kTcp:
    case MultiaddrProtocol::kUdp:
      return std::to_string((static_cast<unsigned>(c.value[0]) << 8) | c.value[1]);
    case MultiaddrProtocol::kP2p: {
      auto id = PeerId::from_bytes(c.value);
      return id ? id->to_base58() : "?";
    }
  }
  return "?";
}

}  // namespace

std::optional<Multiaddr> Multiaddr::parse(std::string_view text, std::string* error) {
  if (text.empty() || text.front() != '/') {
    fail(error, "a multiaddr must start with '/'");
    return std::nullopt;
  }
  // One trailing '/' is tolerated, as other implementations do.
  if (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  std::vector<MultiaddrComponent> components;
  std::size_t pos = 1;
  while (pos <= text.size()) {
    auto next = text.find('/', pos);
    const std::string_view name = text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    const ProtocolInfo* info = find_by_name(name);
    if (info == nullptr) {
      fail(error, name.empty() ? std::string("empty protocol name") : "unsupported protocol: " + std::string(name));
      return std::nullopt;
    }
    // A name with no '/' after it, as in "/tcp", has no value.
    if (next == std::string_view::npos) {
      fail(error, "missing value for " + std::string(info->name));
      return std::nullopt;
    }
    const std::size_t value_start = next + 1;
    const std::size_t value_end = std::min(text.find('/', value_start), text.size());
    MultiaddrComponent component{info->protocol, {}};
    if (!value_from_text(*info, text.substr(value_start, value_end - value_start), component.value, error)) {
      return std::nullopt;
    }
    components.push_back(std::move(component));
    pos = value_end + 1;
  }
  Multiaddr address(std::move(components));
  // Whatever parses must also read back from its bytes.
  if (address.to_bytes().size() > kMaxMultiaddrBytes) {
    fail(error, "multiaddr too long: over " + std::to_string(kMaxMultiaddrBytes) + " bytes in binary form");
    return std::nullopt;
  }
  return address;
}

std::optional<Multiaddr> Multiaddr::from_bytes(std::span<const std::uint8_t> bytes, std::string* error) {
  if (bytes.empty()) {
    fail(error, "empty multiaddr");
    return std::nullopt;
  }
  if (bytes.size() > kMaxMultiaddrBytes) {
    fail(error, "multiaddr too long");
    return std::nullopt;
  }
  std::vector<MultiaddrComponent> components;
  // Each pass consumes one component: its code varint, a length varint for p2p, then the value.
  // /tcp/80 is 0x06 0x00 0x50: code 6 takes one byte and the port the next two.
  while (!bytes.empty()) {
    const auto code = decode_uvarint(bytes);
    if (code.status != VarintStatus::kOk) {
      fail(error, "invalid protocol code");
      return std::nullopt;
    }
    const ProtocolInfo* info = find_by_code(code.value);
    if (info == nullptr) {
      fail(error, "unsupported protocol code " + std::to_string(code.value));
      return std::nullopt;
    }
    // Past the code's varint; a fixed-size value follows directly, a p2p value after its own
    // varint length.
    bytes = bytes.subspan(code.length);
    std::size_t size = info->fixed_size;
    if (size == 0) {
      const auto length = decode_uvarint(bytes);
      if (length.status != VarintStatus::kOk) {
        fail(error, "invalid value length");
        return std::nullopt;
      }
      bytes = bytes.subspan(length.length);
      // A declared length beyond the bytes left is refused before any value is copied.
      if (length.value > bytes.size()) {
        fail(error, "truncated " + std::string(info->name) + " value");
        return std::nullopt;
      }
      size = static_cast<std::size_t>(length.value);
    } else if (size > bytes.size()) {
      fail(error, "truncated " + std::string(info->name) + " value");
      return std::nullopt;
    }
    MultiaddrComponent component{info->protocol, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size)};
    // The p2p value must decode as a peer id, the same rule parse applies through PeerId::parse.
    if (info->protocol == MultiaddrProtocol::kP2p && !PeerId::from_bytes(component.value)) {
      fail(error, "invalid p2p peer id");
      return std::nullopt;
    }
    components.push_back(std::move(component));
    bytes = bytes.subspan(size);
  }
  return Multiaddr(std::move(components));
}

std::string Multiaddr::to_string() const {
  std::string out;
  for (const auto& c : components_) {
    const ProtocolInfo* info = find_by_code(static_cast<std::uint64_t>(c.protocol));
    out += '/';
    // The public constructor can hold codes outside the table; those print as "?".
    out += info ? info->name : "?";
    out += '/';
    out += value_to_text(c);
  }
  return out;
}

std::vector<std::uint8_t> Multiaddr::to_bytes() const {
  std::vector<std::uint8_t> out;
  for (const auto& c : components_) {
    append_uvarint(out, static_cast<std::uint64_t>(c.protocol));
    const ProtocolInfo* info = find_by_code(static_cast<std::uint64_t>(c.protocol));
    // Only p2p gets a length prefix; a code outside the table gets no prefix, and its value is
    // copied as is.
    if (info && info->fixed_size == 0) append_uvarint(out, c.value.size());
    out.insert(out.end(), c.value.begin(), c.value.end());
  }
  return out;
}

std::optional<PeerId> Multiaddr::peer_id() const {
  // Only a last component counts; a /p2p earlier in the address is ignored.
  if (components_.empty() || components_.back().protocol != MultiaddrProtocol::kP2p) return std::nullopt;
  return PeerId::from_bytes(components_.back().value);
}

Multiaddr Multiaddr::without_peer_id() const {
  auto components = components_;
  if (!components.empty() && components.back().protocol == MultiaddrProtocol::kP2p) components.pop_back();
  return Multiaddr(std::move(components));
}

Multiaddr Multiaddr::with_peer_id(const PeerId& id) const {
  auto components = components_;
  components.push_back({MultiaddrProtocol::kP2p, id.bytes()});
  return Multiaddr(std::move(components));
}

}  // namespace orvik::net
