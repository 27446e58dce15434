/*
 * Appends JSON pieces to a caller's string: quoted and escaped strings, keys, unsigned integers
 * and floats. It also checks UTF-8 and, for ill-formed text, swaps each bad byte for U+FFFD before
 * quoting.
 */
#include "json/compact_writer.h"

#include <charconv>
#include <cmath>

#include "base/hex.h"

namespace orvik::json {
namespace {

// Length of the well-formed UTF-8 sequence that starts at text[pos] (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when none does.
std::size_t well_formed_length(std::string_view text, std::size_t pos) {
  // Both callers keep pos below text.size(), so p[0] exists.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t extra;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // left includes the lead byte, so a sequence with extra continuation bytes needs left to be
  // greater than extra.
  if (left <= extra) return 0;
  // Only the second byte has a narrowed range; for example, E0 9F BF is refused because lo is A0.
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return extra + 1;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up, including all UTF-8 bytes above 0x7F, are copied in runs instead of one
    // at a time.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the pending run before the escaped byte, and run then moves past that byte.
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        base::append_hex_byte(out, c);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  // 24 bytes hold the 20 digits of the largest uint64, so the conversion cannot run out of room.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_f32(std::string& out, float value) {
  // JSON has no NaN or infinity, so those values are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // to_chars without a format writes the shortest text that reads back as the same float.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_key(std::string& out, std::string_view key) {
  append_string(out, key);
  out.push_back(':');
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = well_formed_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

void append_repaired_string(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    append_string(out, bytes);
    return;
  }
  std::string repaired;
  repaired.reserve(bytes.size() + 2);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = well_formed_length(bytes, pos);
    if (length == 0) {
      // Scanning resumes at the very next byte, so a truncated E2 82 at the end yields two U+FFFD.
      repaired += "\xEF\xBF\xBD";  // U+FFFD for this one byte
      ++pos;
    } else {
      repaired.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  append_string(out, repaired);
}

}  // namespace orvik::json
