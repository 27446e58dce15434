/*
 * Turns DNS messages into bytes and back with two private helpers: Reader walks a byte span with a
 * single cursor, and Writer appends to a growing buffer. parse_dns_message reads the header
 * counts, then the questions, then three record sections through read_records. Any framing fault
 * ends the parse, while a record or question that merely cannot be represented is skipped.
 * encode_dns_message writes the same layout and uses write_record to fill in each record's length
 * after its data is written. Each name passes through the same length checks in both directions.
 */
#include "net/mdns/dns_message.h"

#include <algorithm>

namespace orvik::net::mdns {
namespace {

// kUnrepresentable lets callers skip a question or record without losing their place. kMalformed
// makes them refuse the whole message.
enum class NameStatus { kOk, kUnrepresentable, kMalformed };

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  bool u16(std::uint16_t& out) {
    if (remaining() < 2) return false;
    // Big-endian order: bytes 0x12 0x34 give 0x1234.
    out = static_cast<std::uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
    pos_ += 2;
    return true;
  }

  bool u32(std::uint32_t& out) {
    std::uint16_t hi = 0, lo = 0;
    if (!u16(hi) || !u16(lo)) return false;
    out = static_cast<std::uint32_t>(hi) << 16 | lo;
    return true;
  }

  // Reads a possibly compressed name starting at the current position and
  // leaves the position after its in-place part. Pointers must point before
  // the label that holds them, so every jump goes strictly backwards and the
  // walk ends. A label holding '.' cannot be written in dotted form: the name
  // is then reported unrepresentable (its bytes are still consumed).
  NameStatus name(std::string& out) {
    out.clear();
    // `at` follows the name through pointers, while `pos_` stays put until the end so the caller's
    // cursor lands after the in-place part only.
    std::size_t at = pos_;
    std::size_t resume = 0;
    bool jumped = false;
    // The count starts at 1 for the root byte, so "foo" encodes as 1 + (1 + 3) = 5 bytes, well
    // under the 255 limit.
    std::size_t encoded = 1;  // the root's zero byte
    bool representable = true;
    for (;;) {
      if (at >= bytes_.size()) return NameStatus::kMalformed;
      std::uint8_t len = bytes_[at];
      if ((len & kPointerMask) == kPointerMask) {
        if (at + 1 >= bytes_.size()) return NameStatus::kMalformed;
        // The low six bits of the first byte and all of the second byte form the offset: 0xC0 0x0C
        // points to offset 12, just past the header.
        std::size_t target = static_cast<std::size_t>(len & ~kPointerMask) << 8 | bytes_[at + 1];
        // Only the first pointer fixes where reading resumes; later jumps happen inside
        // already-referenced data.
        if (!jumped) resume = at + 2;
        // Rejecting targets at or after the pointer makes every jump strictly decrease `at`, so a
        // loop cannot form.
        if (target >= at) return NameStatus::kMalformed;
        jumped = true;
        at = target;
        continue;
      }
      if ((len & kPointerMask) != 0) return NameStatus::kMalformed;  // 0x40, 0x80: reserved
      if (len == 0) {
        pos_ = jumped ? resume : at + 1;
        return representable ? NameStatus::kOk : NameStatus::kUnrepresentable;
      }
      encoded += 1 + len;
      // The limit applies to the name as expanded through pointers, not just to its in-place
      // bytes.
      if (encoded > kMaxNameLength) return NameStatus::kMalformed;
      if (at + 1 + len > bytes_.size()) return NameStatus::kMalformed;
      if (!out.empty()) out.push_back('.');
      auto label = bytes_.subspan(at + 1, len);
      if (std::find(label.begin(), label.end(), '.') != label.end()) representable = false;
      out.append(label.begin(), label.end());
      at += 1 + len;
    }
  }

  std::span<const std::uint8_t> take(std::size_t n) {
    // Callers first check remaining(), so `n` never runs past the span.
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  // A reader over the same message (for names inside record data, which may
  // point anywhere before them) positioned at `pos`.
  Reader at(std::size_t pos) const {
    Reader r(bytes_);
    r.pos_ = pos;
    return r;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Strings are appended to what `texts` already holds. Empty data yields no strings and succeeds. A
// length byte claiming more than is left fails, so the record is dropped.
bool decode_txt(std::span<const std::uint8_t> data, std::vector<std::string>& texts) {
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t len = data[i];
    if (i + 1 + len > data.size()) return false;
    texts.emplace_back(data.begin() + i + 1, data.begin() + i + 1 + len);
    i += 1 + len;
  }
  return true;
}

// Reads `count` records into `out`. False when the frame of a record (name,
// fixed fields, data length) does not fit; a record whose data does not decode
// is skipped.
bool read_records(Reader& reader, std::uint16_t count, std::vector<ResourceRecord>& out) {
  for (std::uint16_t i = 0; i < count; ++i) {
    ResourceRecord rr;
    NameStatus status = reader.name(rr.name);
    if (status == NameStatus::kMalformed) return false;
    std::uint16_t rdlength = 0;
    if (!reader.u16(rr.type) || !reader.u16(rr.rclass) || !reader.u32(rr.ttl) || !reader.u16(rdlength))
      return false;
    // A declared data length larger than what remains is a frame fault, not a bad record, because
    // the next record's start would be unknown.
    if (reader.remaining() < rdlength) return false;
    std::size_t data_start = reader.position();
    auto data = reader.take(rdlength);
    bool keep = status == NameStatus::kOk;
    if (rr.type == kTypePtr) {
      // PTR targets may be compressed against earlier parts of the message, so they are read with
      // a reader over the whole message rather than over `data` alone.
      Reader inner = reader.at(data_start);
      keep = keep && inner.name(rr.ptr_target) == NameStatus::kOk &&
             inner.position() == data_start + rdlength;
    } else if (rr.type == kTypeTxt) {
      keep = keep && decode_txt(data, rr.texts);
    } else {
      rr.rdata.assign(data.begin(), data.end());
    }
    // Dropped records still consumed their bytes through take(), so the next record starts in the
    // right place.
    if (keep) out.push_back(std::move(rr));
  }
  return true;
}

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void bytes(std::span<const std::uint8_t> s) { out_.insert(out_.end(), s.begin(), s.end()); }

  // An empty name is the root and is written as one zero byte. Otherwise "a.bc" becomes 1 'a' 2
  // 'b' 'c' 0, encoded length 1 + 2 + 3 = 6. A leading, trailing or doubled dot produces an empty
  // label and fails.
  bool name(std::string_view name) {
    std::size_t encoded = 1;
    if (name.empty()) {
      u8(0);
      return true;
    }
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = name.find('.', start);
      std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
      if (label.empty() || label.size() > kMaxLabelLength) return false;
      encoded += 1 + label.size();
      if (encoded > kMaxNameLength) return false;
      u8(static_cast<std::uint8_t>(label.size()));
      bytes(label);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    u8(0);
    return true;
  }

  std::size_t size() const { return out_.size(); }
  void patch_u16(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<std::uint8_t>(v >> 8);
    out_[at + 1] = static_cast<std::uint8_t>(v);
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

bool write_record(Writer& w, const ResourceRecord& rr) {
  if (!w.name(rr.name)) return false;
  w.u16(rr.type);
  w.u16(rr.rclass);
  w.u32(rr.ttl);
  std::size_t length_at = w.size();
  // This is a placeholder for the data length, patched once the data size is known.
  w.u16(0);
  std::size_t data_start = w.size();
  if (rr.type == kTypePtr) {
    if (!w.name(rr.ptr_target)) return false;
  } else if (rr.type == kTypeTxt) {
    for (const auto& text : rr.texts) {
      if (text.size() > kMaxCharacterString) return false;
      w.u8(static_cast<std::uint8_t>(text.size()));
      w.bytes(text);
    }
  } else {
    w.bytes(rr.rdata);
  }
  // For example, TXT {"ab", "c"} writes 2 a b 1 c, so 5 is patched in.
  std::size_t length = w.size() - data_start;
  if (length > 0xFFFF) return false;
  w.patch_u16(length_at, static_cast<std::uint16_t>(length));
  return true;
}

}  // namespace

std::optional<DnsMessage> parse_dns_message(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  DnsMessage message;
  // The counts are not trusted for allocation: each question or record needs bytes present, so a
  // count of 65,535 over a short message fails at the first missing field.
  std::uint16_t qd = 0, an = 0, ns = 0, ar = 0;
  if (!reader.u16(message.id) || !reader.u16(message.flags) || !reader.u16(qd) || !reader.u16(an) ||
      !reader.u16(ns) || !reader.u16(ar))
    return std::nullopt;
  for (std::uint16_t i = 0; i < qd; ++i) {
    Question q;
    NameStatus status = reader.name(q.name);
    if (status == NameStatus::kMalformed) return std::nullopt;
    if (!reader.u16(q.type) || !reader.u16(q.qclass)) return std::nullopt;
    // An unrepresentable question is left out, but its bytes have been consumed.
    if (status == NameStatus::kOk) message.questions.push_back(std::move(q));
  }
  if (!read_records(reader, an, message.answers) || !read_records(reader, ns, message.authorities) ||
      !read_records(reader, ar, message.additionals))
    return std::nullopt;
  // Bytes after the last record are tolerated, as resolvers do.
  return message;
}

std::optional<std::vector<std::uint8_t>> encode_dns_message(const DnsMessage& message) {
  // The counts are checked before the casts below, which would otherwise truncate them silently.
  if (message.questions.size() > 0xFFFF || message.answers.size() > 0xFFFF ||
      message.authorities.size() > 0xFFFF || message.additionals.size() > 0xFFFF)
    return std::nullopt;
  Writer w;
  w.u16(message.id);
  w.u16(message.flags);
  w.u16(static_cast<std::uint16_t>(message.questions.size()));
  w.u16(static_cast<std::uint16_t>(message.answers.size()));
  w.u16(static_cast<std::uint16_t>(message.authorities.size()));
  w.u16(static_cast<std::uint16_t>(message.additionals.size()));
  for (const auto& q : message.questions) {
    if (!w.name(q.name)) return std::nullopt;
    w.u16(q.type);
    w.u16(q.qclass);
  }
  // Sections are written in the order parse_dns_message reads them: answers, authorities,
  // additionals.
  for (const auto* section : {&message.answers, &message.authorities, &message.additionals})
    for (const auto& rr : *section)
      if (!write_record(w, rr)) return std::nullopt;
  return w.take();
}

bool dns_names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A-Z are folded; every other byte, including non-ASCII, must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace orvik::net::mdns
