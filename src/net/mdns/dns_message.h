// DNS messages as multicast DNS carries them: header, questions and resource
// records, with PTR and TXT data decoded and every other record kept as raw
// bytes. Pure code (no I/O), used by the mDNS discovery and its fuzz target.
//
// parse_dns_message never trusts the input: names are followed through
// compression pointers only backwards (so a pointer loop cannot occur), names
// are held to 255 bytes, counts are bounded by the bytes actually present, and
// nothing is allocated beyond what the message holds. A record whose data does
// not decode is dropped on its own; a fault in the header, a question or a
// record's frame refuses the whole message. encode_dns_message writes names
// uncompressed and refuses what the wire cannot hold.
#ifndef ORVIK_NET_MDNS_DNS_MESSAGE_H_
#define ORVIK_NET_MDNS_DNS_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::net::mdns {

// Wire constants (RFC 1035, RFC 6762).
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxNameLength = 255;  // encoded, with length bytes and the root
inline constexpr std::size_t kMaxLabelLength = 63;
inline constexpr std::size_t kMaxCharacterString = 255;
inline constexpr std::uint8_t kPointerMask = 0xC0;

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kTypeAny = 255;

inline constexpr std::uint16_t kClassIn = 1;
// mDNS reuses the class's top bit: "unicast response wanted" in a question,
// "cache flush" in a record.
inline constexpr std::uint16_t kClassTopBit = 0x8000;

inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;

struct Question {
  std::string name;  // labels joined by '.', no trailing dot
  std::uint16_t type = 0;
  std::uint16_t qclass = kClassIn;  // as on the wire, top bit included

  bool operator==(const Question&) const = default;
};

struct ResourceRecord {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t rclass = kClassIn;  // as on the wire, top bit included
  std::uint32_t ttl = 0;            // seconds
  std::string ptr_target;           // type PTR: the name pointed to
  std::vector<std::string> texts;   // type TXT: the character-strings in order
  std::vector<std::uint8_t> rdata;  // any other type: the data as it came

  bool operator==(const ResourceRecord&) const = default;
};

struct DnsMessage {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;

  bool is_response() const { return (flags & kFlagResponse) != 0; }
  bool operator==(const DnsMessage&) const = default;
};

// Reads one whole message; nullopt when it is malformed (see above).
std::optional<DnsMessage> parse_dns_message(std::span<const std::uint8_t> bytes);

// Writes a message; nullopt when a name has an empty or over-long label or is
// longer than 255 bytes, a TXT string exceeds 255 bytes, or a record's data
// exceeds 65,535 bytes.
std::optional<std::vector<std::uint8_t>> encode_dns_message(const DnsMessage& message);

// DNS names compare without regard to ASCII case.
bool dns_names_equal(std::string_view a, std::string_view b);

}  // namespace orvik::net::mdns

#endif  // ORVIK_NET_MDNS_DNS_MESSAGE_H_
