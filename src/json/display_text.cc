/*
 * Produces the human-readable quoted strings and plain decimal floats used in messages.
 * quoted_for_display walks the text one UTF-8 sequence at a time through decode_utf8 and escapes
 * or copies each sequence. The float functions take the shortest round-trip digits from to_chars
 * in scientific form, and plain_decimal rewrites them without an exponent.
 */
#include "json/display_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/hex.h"

namespace orvik::json {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` and its code
// point, or 0 when the first byte does not start one.
std::size_t decode_utf8(std::string_view s, std::uint32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  // lo and hi bound the second byte: after E0 it must be at least A0 (no overlong forms), after ED
  // at most 9F (no surrogates), after F0 at least 90, and after F4 at most 8F (nothing above
  // U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are excluded because they could only start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The size check comes before any continuation byte is read, so a sequence cut short returns 0.
  if (s.size() < len || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    // For E2 82 AC: cp starts at 2, becomes 0x82, then 0x20AC, and len is 3.
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  return len;
}

}  // namespace

std::string quoted_for_display(std::string_view text, bool escape_apostrophe) {
  std::string out = "\"";
  while (!text.empty()) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(text, cp);
    // Only the one undecodable byte is consumed, so a cut sequence gives one \x escape per byte.
    if (len == 0) {
      out += "\\x";
      base::append_hex_byte(out, static_cast<std::uint8_t>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'':
        out += escape_apostrophe ? "\\'" : "'";
        break;
      default:
        // DEL and the C1 controls 0x80..0x9F are escaped by code point, like the C0 controls.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += "\\u{";
          base::append_hex_number(out, cp);
          out += "}";
        } else {
          out.append(text.substr(0, len));
        }
    }
    text.remove_prefix(len);
  }
  out += "\"";
  return out;
}

namespace {

// Shortest round-trip digits from to_chars' scientific form ("-1.2345e+02"),
// written out in plain decimal; `whole_suffix` is appended to whole numbers.
std::string plain_decimal(std::string_view sci, std::string_view whole_suffix) {
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // The decimal point sits after digit number exponent + 1.
  const long point = static_cast<long>(exponent) + 1;
  // For "2.5e-01", point is 0, giving "0." followed by "25", which is 0.25.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += whole_suffix;
  } else {
    // For "1.2345e+02", point is 3, giving "123.45".
    out += digits.substr(0, point);
    out.push_back('.');
    out += digits.substr(point);
  }
  return out;
}

}  // namespace

std::string float64_display_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return plain_decimal(std::string_view(buf, end - buf), ".0");
}

std::string float32_display_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // An empty suffix leaves whole 32-bit values without a fractional part.
  return plain_decimal(std::string_view(buf, end - buf), "");
}

}  // namespace orvik::json
