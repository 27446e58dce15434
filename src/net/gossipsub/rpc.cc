#include "net/gossipsub/rpc.h"

#include <string_view>
#include <type_traits>
#include <utility>

namespace orvik::net::gossipsub {
namespace {

// Protobuf wire types used by the gossip RPC.
constexpr std::uint32_t kVarint = 0;
constexpr std::uint32_t kFixed64 = 1;
constexpr std::uint32_t kLengthDelimited = 2;
constexpr std::uint32_t kFixed32 = 5;

// ---- writer ----

void put_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void put_tag(Bytes& out, std::uint32_t field, std::uint32_t wire_type) {
  put_varint(out, (static_cast<std::uint64_t>(field) << 3) | wire_type);
}

void put_bytes(Bytes& out, std::uint32_t field, std::span<const std::uint8_t> bytes) {
  put_tag(out, field, kLengthDelimited);
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_text(Bytes& out, std::uint32_t field, std::string_view text) {
  put_bytes(out, field, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void put_varint_field(Bytes& out, std::uint32_t field, std::uint64_t value) {
  put_tag(out, field, kVarint);
  put_varint(out, value);
}

template <typename T>
void put_optional_bytes(Bytes& out, std::uint32_t field, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_same_v<T, std::string>) {
    put_text(out, field, *value);
  } else {
    put_bytes(out, field, *value);
  }
}

Bytes encode_subopts(const SubOpts& s) {
  Bytes out;
  if (s.subscribe) put_varint_field(out, 1, *s.subscribe ? 1 : 0);
  put_optional_bytes(out, 2, s.topic_id);
  return out;
}

Bytes encode_ihave(const IHave& m) {
  Bytes out;
  put_optional_bytes(out, 1, m.topic_id);
  for (const auto& id : m.message_ids) put_bytes(out, 2, id);
  return out;
}

Bytes encode_iwant(const IWant& m) {
  Bytes out;
  for (const auto& id : m.message_ids) put_bytes(out, 1, id);
  return out;
}

Bytes encode_graft(const Graft& m) {
  Bytes out;
  put_optional_bytes(out, 1, m.topic_id);
  return out;
}

Bytes encode_peer_info(const PeerInfo& m) {
  Bytes out;
  put_optional_bytes(out, 1, m.peer_id);
  put_optional_bytes(out, 2, m.signed_peer_record);
  return out;
}

Bytes encode_prune(const Prune& m) {
  Bytes out;
  put_optional_bytes(out, 1, m.topic_id);
  for (const auto& p : m.peers) put_bytes(out, 2, encode_peer_info(p));
  if (m.backoff) put_varint_field(out, 3, *m.backoff);
  return out;
}

Bytes encode_control(const Control& c) {
  Bytes out;
  for (const auto& m : c.ihave) put_bytes(out, 1, encode_ihave(m));
  for (const auto& m : c.iwant) put_bytes(out, 2, encode_iwant(m));
  for (const auto& m : c.graft) put_bytes(out, 3, encode_graft(m));
  for (const auto& m : c.prune) put_bytes(out, 4, encode_prune(m));
  return out;
}

// ---- reader ----

class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return pos_ == bytes_.size(); }

  // Reads the next tag. False on malformed input.
  bool next(std::uint32_t& field, std::uint32_t& wire_type) {
    std::uint64_t tag = 0;
    if (!varint(tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1fffffff) return false;
    field = static_cast<std::uint32_t>(tag >> 3);
    wire_type = static_cast<std::uint32_t>(tag & 7);
    return true;
  }

  bool varint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ == bytes_.size()) return false;
      const std::uint8_t b = bytes_[pos_++];
      if (shift == 63 && b > 1) return false;  // more than 64 bits
      value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }

  bool length_delimited(std::span<const std::uint8_t>& out) {
    std::uint64_t length = 0;
    if (!varint(length) || length > bytes_.size() - pos_) return false;
    out = bytes_.subspan(pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return true;
  }

  bool skip(std::uint32_t wire_type) {
    std::uint64_t ignored = 0;
    std::span<const std::uint8_t> ignored_bytes;
    switch (wire_type) {
      case kVarint: return varint(ignored);
      case kFixed64: return advance(8);
      case kLengthDelimited: return length_delimited(ignored_bytes);
      case kFixed32: return advance(4);
      default: return false;  // groups (3, 4) and the unused 6, 7
    }
  }

 private:
  bool advance(std::size_t n) {
    if (n > bytes_.size() - pos_) return false;
    pos_ += n;
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

bool read_bytes(FieldReader& r, std::uint32_t wire_type, Bytes& out) {
  std::span<const std::uint8_t> s;
  if (wire_type != kLengthDelimited || !r.length_delimited(s)) return false;
  out.assign(s.begin(), s.end());
  return true;
}

bool read_text(FieldReader& r, std::uint32_t wire_type, std::string& out) {
  std::span<const std::uint8_t> s;
  if (wire_type != kLengthDelimited || !r.length_delimited(s)) return false;
  out.assign(s.begin(), s.end());
  return true;
}

template <typename T>
bool read_optional(FieldReader& r, std::uint32_t wire_type, std::optional<T>& out) {
  T value;
  bool ok;
  if constexpr (std::is_same_v<T, std::string>) {
    ok = read_text(r, wire_type, value);
  } else {
    ok = read_bytes(r, wire_type, value);
  }
  if (ok) out = std::move(value);
  return ok;
}

template <typename T>
bool read_repeated_bytes(FieldReader& r, std::uint32_t wire_type, std::vector<T>& out) {
  T value;
  if (!read_bytes(r, wire_type, value)) return false;
  out.push_back(std::move(value));
  return true;
}

bool read_varint_field(FieldReader& r, std::uint32_t wire_type, std::uint64_t& out) {
  return wire_type == kVarint && r.varint(out);
}

// Runs `on_field` for every field of the message in `bytes`; unknown fields
// are those for which `on_field` returns std::nullopt and are skipped.
template <typename OnField>
bool read_message(std::span<const std::uint8_t> bytes, OnField on_field) {
  FieldReader r(bytes);
  while (!r.at_end()) {
    std::uint32_t field = 0, wire_type = 0;
    if (!r.next(field, wire_type)) return false;
    const std::optional<bool> handled = on_field(r, field, wire_type);
    if (!handled) {
      if (!r.skip(wire_type)) return false;
    } else if (!*handled) {
      return false;
    }
  }
  return true;
}

template <typename T, typename Decode>
bool read_submessage(FieldReader& r, std::uint32_t wire_type, std::vector<T>& out, Decode decode) {
  std::span<const std::uint8_t> s;
  if (wire_type != kLengthDelimited || !r.length_delimited(s)) return false;
  T value;
  if (!decode(s, value)) return false;
  out.push_back(std::move(value));
  return true;
}

bool decode_subopts(std::span<const std::uint8_t> bytes, SubOpts& m) {
  return read_message(bytes, [&](FieldReader& r, std::uint32_t f, std::uint32_t wt) -> std::optional<bool> {
    std::uint64_t v = 0;
    switch (f) {
      case 1:
        if (!read_varint_field(r, wt, v)) return false;
        m.subscribe = v != 0;
        return true;
      case 2: return read_optional(r, wt, m.topic_id);
      default: return std::nullopt;
    }
  });
}

bool decode_message(std::span<const std::uint8_t> bytes, Message& m) {
  return read_message(bytes, [&](FieldReader& r, std::uint32_t f, std::uint32_t wt) -> std::optional<bool> {
    switch (f) {
      case 1: return read_optional(r, wt, m.from);
      case 2: return read_optional(r, wt, m.data);
      case 3: return read_optional(r, wt, m.seqno);
      case 4: return read_optional(r, wt, m.topic);
      case 5: return read_optional(r, wt, m.signature);
      case 6: return read_optional(r, wt, m.key);
      default: return std::nullopt;
    }
  });
}

bool decode_ihave(std::span<const std::uint8_t> bytes, IHave& m) {
  return read_message(bytes, [&](FieldReader& r, std::uint32_t f, std::uint32_t wt) -> std::optional<bool> {
    switch (f) {
      case 1: return read_optional(r, wt, m.topic_id);
      case 2: return read_repeated_bytes(r, wt, m.message_ids);
      default: return std::nullopt;
    }
  });
}

bool decode_iwant(std::span<const std::uint8_t> bytes, IWant& m) {
  return read_message(bytes, [&](FieldReader& r, std::uint32_t f, std::uint32_t wt) -> std::optional<bool> {
    if (f == 1) return read_repeated_bytes(r, wt, m.message_ids);
    return std::nullopt;
  });
}

bool decode_graft(std::span<const std::uint8_t> bytes, Graft& m) {
  return read_message(bytes, [&](FieldReader& r, std::uint32_t f, std::uint32_t wt) -> std::optional<bool> {
    if (f == 1) return read_optional(r, wt, m.topic_id);
    return std::nullopt;
  });
}

bool decode_peer_info(std::span<const std::uint8_t> bytes, PeerInfo& m) {
  return read_message(bytes, [&](FieldReader& r, std::uint32_t f, std::uint32_t wt) -> std::optional<bool> {
    switch (f) {
      case 1: return read_optional(r, wt, m.peer_id);
      case 2: return read_optional(r, wt, m.signed_peer_record);
      default: return std::nullopt;
    }
  });
}

bool decode_prune(std::span<const std::uint8_t> bytes, Prune& m) {
  return read_message(bytes, [&](FieldReader& r, std::uint32_t f, std::uint32_t wt) -> std::optional<bool> {
    std::uint64_t v = 0;
    switch (f) {
      case 1: return read_optional(r, wt, m.topic_id);
      case 2: return read_submessage(r, wt, m.peers, decode_peer_info);
      case 3:
        if (!read_varint_field(r, wt, v)) return false;
        m.backoff = v;
        return true;
      default: return std::nullopt;
    }
  });
}

bool decode_control(std::span<const std::uint8_t> bytes, Control& m) {
  return read_message(bytes, [&](FieldReader& r, std::uint32_t f, std::uint32_t wt) -> std::optional<bool> {
    switch (f) {
      case 1: return read_submessage(r, wt, m.ihave, decode_ihave);
      case 2: return read_submessage(r, wt, m.iwant, decode_iwant);
      case 3: return read_submessage(r, wt, m.graft, decode_graft);
      case 4: return read_submessage(r, wt, m.prune, decode_prune);
      default: return std::nullopt;
    }
  });
}

}  // namespace

Bytes encode_message(const Message& m) {
  Bytes out;
  put_optional_bytes(out, 1, m.from);
  put_optional_bytes(out, 2, m.data);
  put_optional_bytes(out, 3, m.seqno);
  put_optional_bytes(out, 4, m.topic);
  put_optional_bytes(out, 5, m.signature);
  put_optional_bytes(out, 6, m.key);
  return out;
}

Bytes encode_rpc(const Rpc& rpc) {
  Bytes out;
  for (const auto& s : rpc.subscriptions) put_bytes(out, 1, encode_subopts(s));
  for (const auto& m : rpc.publish) put_bytes(out, 2, encode_message(m));
  if (rpc.control) put_bytes(out, 3, encode_control(*rpc.control));
  return out;
}

std::optional<Rpc> decode_rpc(std::span<const std::uint8_t> bytes) {
  Rpc rpc;
  const bool ok = read_message(bytes, [&](FieldReader& r, std::uint32_t f, std::uint32_t wt) -> std::optional<bool> {
    switch (f) {
      case 1: return read_submessage(r, wt, rpc.subscriptions, decode_subopts);
      case 2: return read_submessage(r, wt, rpc.publish, decode_message);
      case 3: {
        // A repeated singular sub-message merges into the first, as protobuf does.
        std::span<const std::uint8_t> s;
        if (wt != kLengthDelimited || !r.length_delimited(s)) return false;
        if (!rpc.control) rpc.control.emplace();
        return decode_control(s, *rpc.control);
      }
      default: return std::nullopt;
    }
  });
  if (!ok) return std::nullopt;
  return rpc;
}

}  // namespace orvik::net::gossipsub
