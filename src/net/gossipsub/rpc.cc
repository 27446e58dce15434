/*
 * Encodes gossip RPCs to protobuf bytes and decodes them back. The writers walk each struct in
 * field-number order and emit a field only when its optional holds a value. Nested messages are
 * encoded first and then written as one length-delimited field. The readers are built on
 * read_message, which hands every field to a per-message callback: true means handled, false stops
 * the whole decode, and std::nullopt passes over an unknown number. A failure at any depth travels
 * up, so decode_rpc yields std::nullopt and never a partly filled RPC.
 */
#include "net/gossipsub/rpc.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "net/core/protobuf_wire.h"

namespace orvik::net::gossipsub {
namespace {

// ---- writer ----

void put_bytes(Bytes& out, std::uint32_t field, std::span<const std::uint8_t> bytes) {
  // Used both for raw byte fields and for nested messages that were already encoded into their own
  // buffer.
  append_bytes_field(out, field, bytes);
}

void put_text(Bytes& out, std::uint32_t field, std::string_view text) {
  // The string's characters are viewed as bytes in place and then appended, so text and byte
  // fields share one wire form.
  append_bytes_field(out, field, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void put_varint_field(Bytes& out, std::uint32_t field, std::uint64_t value) { append_varint_field(out, field, value); }

// An empty optional writes nothing, so a field absent on input stays absent when re-encoded. A
// present but empty value still writes a tag and a zero length.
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
  // An explicit false is still written, as varint 0, because presence is kept; only an absent flag
  // is left out.
  if (s.subscribe) put_varint_field(out, 1, *s.subscribe ? 1 : 0);
  put_optional_bytes(out, 2, s.topic_id);
  return out;
}

Bytes encode_ihave(const IHave& m) {
  Bytes out;
  put_optional_bytes(out, 1, m.topic_id);
  // Each id becomes its own occurrence of field 2, in list order. An empty list writes nothing.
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
  // Each PeerInfo is encoded on its own and then wrapped as one field 2.
  for (const auto& p : m.peers) put_bytes(out, 2, encode_peer_info(p));
  if (m.backoff) put_varint_field(out, 3, *m.backoff);
  return out;
}

Bytes encode_control(const Control& c) {
  Bytes out;
  // Entries are grouped by kind: all IHAVEs, then IWANTs, GRAFTs and PRUNEs. Order is kept within
  // a kind but not across kinds.
  for (const auto& m : c.ihave) put_bytes(out, 1, encode_ihave(m));
  for (const auto& m : c.iwant) put_bytes(out, 2, encode_iwant(m));
  for (const auto& m : c.graft) put_bytes(out, 3, encode_graft(m));
  for (const auto& m : c.prune) put_bytes(out, 4, encode_prune(m));
  return out;
}

// ---- reader ----

// Each reads the field in hand into `out`; false when its wire type is not
// the one the schema gives it.
bool read_bytes(const ProtobufField& f, Bytes& out) {
  // Any other wire type under a bytes field number returns false, which fails the enclosing
  // message and, in turn, the whole RPC.
  if (f.wire_type != kWireLengthDelimited) return false;
  out.assign(f.bytes.begin(), f.bytes.end());
  return true;
}

bool read_text(const ProtobufField& f, std::string& out) {
  if (f.wire_type != kWireLengthDelimited) return false;
  // The bytes are copied into the string as they are, with no check that they form valid text.
  out.assign(f.bytes.begin(), f.bytes.end());
  return true;
}

template <typename T>
bool read_optional(const ProtobufField& f, std::optional<T>& out) {
  // The value is decoded into a temporary and assigned only on success. If a field occurs twice,
  // the later occurrence overwrites the earlier one.
  T value;
  bool ok;
  if constexpr (std::is_same_v<T, std::string>) {
    ok = read_text(f, value);
  } else {
    ok = read_bytes(f, value);
  }
  if (ok) out = std::move(value);
  return ok;
}

template <typename T>
bool read_repeated_bytes(const ProtobufField& f, std::vector<T>& out) {
  T value;
  if (!read_bytes(f, value)) return false;
  // Each occurrence appends one element, so ids keep their wire order.
  out.push_back(std::move(value));
  return true;
}

bool read_varint_field(const ProtobufField& f, std::uint64_t& out) {
  if (f.wire_type != kWireVarint) return false;
  out = f.varint;
  return true;
}

// Runs `on_field` for every field of the message in `bytes`; unknown fields
// are those for which `on_field` returns std::nullopt, and are passed over.
template <typename OnField>
bool read_message(std::span<const std::uint8_t> bytes, OnField on_field) {
  ProtobufReader reader(bytes);
  ProtobufField field;
  // The loop ends when the reader gives no more fields. reader.error() then tells a clean end
  // apart from input it could not parse, so truncated bytes fail instead of returning what was
  // read so far.
  while (reader.next(field)) {
    const std::optional<bool> handled = on_field(field);
    // Only an explicit false stops the decode; std::nullopt skips the field.
    if (handled && !*handled) return false;
  }
  return !reader.error();
}

template <typename T, typename Decode>
bool read_submessage(const ProtobufField& f, std::vector<T>& out, Decode decode) {
  if (f.wire_type != kWireLengthDelimited) return false;
  T value;
  // The sub-message is decoded into a fresh value and appended only if all of it decoded.
  if (!decode(f.bytes, value)) return false;
  out.push_back(std::move(value));
  return true;
}

bool decode_subopts(std::span<const std::uint8_t> bytes, SubOpts& m) {
  return read_message(bytes, [&](const ProtobufField& f) -> std::optional<bool> {
    std::uint64_t v = 0;
    switch (f.number) {
      case 1:
        if (!read_varint_field(f, v)) return false;
        // Any nonzero varint reads as true, so 2 gives subscribe = true and is re-encoded as 1.
        m.subscribe = v != 0;
        return true;
      case 2: return read_optional(f, m.topic_id);
      default: return std::nullopt;
    }
  });
}

bool decode_message(std::span<const std::uint8_t> bytes, Message& m) {
  return read_message(bytes, [&](const ProtobufField& f) -> std::optional<bool> {
    switch (f.number) {
      case 1: return read_optional(f, m.from);
      case 2: return read_optional(f, m.data);
      case 3: return read_optional(f, m.seqno);
      case 4: return read_optional(f, m.topic);
      case 5: return read_optional(f, m.signature);
      case 6: return read_optional(f, m.key);
      default: return std::nullopt;
    }
  });
}

bool decode_ihave(std::span<const std::uint8_t> bytes, IHave& m) {
  return read_message(bytes, [&](const ProtobufField& f) -> std::optional<bool> {
    switch (f.number) {
      case 1: return read_optional(f, m.topic_id);
      case 2: return read_repeated_bytes(f, m.message_ids);
      default: return std::nullopt;
    }
  });
}

bool decode_iwant(std::span<const std::uint8_t> bytes, IWant& m) {
  return read_message(bytes, [&](const ProtobufField& f) -> std::optional<bool> {
    if (f.number == 1) return read_repeated_bytes(f, m.message_ids);
    return std::nullopt;
  });
}

bool decode_graft(std::span<const std::uint8_t> bytes, Graft& m) {
  return read_message(bytes, [&](const ProtobufField& f) -> std::optional<bool> {
    if (f.number == 1) return read_optional(f, m.topic_id);
    return std::nullopt;
  });
}

bool decode_peer_info(std::span<const std::uint8_t> bytes, PeerInfo& m) {
  return read_message(bytes, [&](const ProtobufField& f) -> std::optional<bool> {
    switch (f.number) {
      case 1: return read_optional(f, m.peer_id);
      case 2: return read_optional(f, m.signed_peer_record);
      default: return std::nullopt;
    }
  });
}

bool decode_prune(std::span<const std::uint8_t> bytes, Prune& m) {
  return read_message(bytes, [&](const ProtobufField& f) -> std::optional<bool> {
    std::uint64_t v = 0;
    switch (f.number) {
      case 1: return read_optional(f, m.topic_id);
      // A malformed PeerInfo fails this Prune, then the Control, then the RPC.
      case 2: return read_submessage(f, m.peers, decode_peer_info);
      case 3:
        if (!read_varint_field(f, v)) return false;
        // Stored as read, with no bound checked.
        m.backoff = v;
        return true;
      default: return std::nullopt;
    }
  });
}

bool decode_control(std::span<const std::uint8_t> bytes, Control& m) {
  return read_message(bytes, [&](const ProtobufField& f) -> std::optional<bool> {
    switch (f.number) {
      case 1: return read_submessage(f, m.ihave, decode_ihave);
      case 2: return read_submessage(f, m.iwant, decode_iwant);
      case 3: return read_submessage(f, m.graft, decode_graft);
      case 4: return read_submessage(f, m.prune, decode_prune);
      // Any other field number is skipped, so a newer peer's extra control kinds do not fail the
      // RPC.
      default: return std::nullopt;
    }
  });
}

}  // namespace

// Also used by signed_bytes in validation.cc. Field order 1 to 6 and the kept presence must
// reproduce the author's bytes, or the signature check fails.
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
  // Control is written once, as field 3, and only when present. An RPC with nothing in it encodes
  // to zero bytes.
  if (rpc.control) put_bytes(out, 3, encode_control(*rpc.control));
  return out;
}

std::optional<Rpc> decode_rpc(std::span<const std::uint8_t> bytes) {
  Rpc rpc;
  const bool ok = read_message(bytes, [&](const ProtobufField& f) -> std::optional<bool> {
    switch (f.number) {
      case 1: return read_submessage(f, rpc.subscriptions, decode_subopts);
      case 2: return read_submessage(f, rpc.publish, decode_message);
      case 3: {
        // A repeated singular sub-message merges into the first, as protobuf does.
        if (f.wire_type != kWireLengthDelimited) return false;
        // A second field 3 decodes into the same Control, so its lists are appended after the
        // first one's.
        if (!rpc.control) rpc.control.emplace();
        return decode_control(f.bytes, *rpc.control);
      }
      default: return std::nullopt;
    }
  });
  // Everything decoded so far is dropped on any failure.
  if (!ok) return std::nullopt;
  return rpc;
}

}  // namespace orvik::net::gossipsub
