/*
 * Returns a copy of a byte string in which each byte that does not begin a well-formed UTF-8
 * sequence becomes U+FFFD. sequence_length checks the lead byte's range and each continuation
 * byte. valid_utf8 copies a whole sequence when the check passes; when it fails, it writes the
 * three-byte replacement and moves on by one byte.
 */
#include "shell/utf8_text.h"

namespace orvik::shell {

namespace {

// Length of the well-formed sequence starting at s[i], or 0 if there is none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // Bounds are checked before a byte is read, so a sequence cut off at the end gives 0 instead of
  // reading past it.
  const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // An F0 lead with a second byte below 0x90 would be overlong, and an F4 lead with a second
    // byte of 0x90 or more would go past U+10FFFF.
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped. For example, "\xE2\x82" at the end fails at E2, and then 82
      // fails as a lone continuation byte, so the output holds two replacements.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace orvik::shell
