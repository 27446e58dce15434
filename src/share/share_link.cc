/*
 * Builds and reads share links. Encoding appends the hex of the folder, the separator and the
 * manifest JSON after the prefix. Parsing strips the prefix, decodes the hex, replaces invalid
 * UTF-8 with U+FFFD and splits on the separator, then hands the second piece to the manifest
 * reader. utf8_sequence classifies one sequence at a time for utf8_lossy.
 */
#include "share/share_link.h"

#include <optional>

#include "base/hex.h"

namespace orvik::share {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or, when it is not
// valid, minus the length of its maximal invalid subpart (at least 1).
long utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  // lo and hi bound only the second byte; the lead bytes E0, ED, F0 and F4 narrow it to exclude
  // overlong forms, surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // A truncated sequence or bad continuation returns -k, so the k bytes accepted so far become
    // one replaced subpart. Example: E2 82 41 gives -2, and 41 is then read on its own.
    if (k >= s.size()) return -static_cast<long>(k);
    const unsigned char lower = k == 1 ? lo : 0x80;
    const unsigned char upper = k == 1 ? hi : 0xBF;
    if (b(k) < lower || b(k) > upper) return -static_cast<long>(k);
  }
  return static_cast<long>(len);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const long n = utf8_sequence(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

std::string encode_share_link(std::string_view folder, std::string_view manifest_json) {
  std::string link(SHARE_LINK_PREFIX);
  link.reserve(SHARE_LINK_PREFIX.size() +
               2 * (folder.size() + SHARE_LINK_SEPARATOR.size() + manifest_json.size()));
  for (std::string_view part : {folder, SHARE_LINK_SEPARATOR, manifest_json}) base::append_hex(link, part);
  return link;
}

base::expected<ShareLinkContents, std::string> parse_share_link(std::string_view link) {
  if (!link.starts_with(SHARE_LINK_PREFIX)) return base::unexpected(std::string(kInvalidLinkError));
  while (link.starts_with(SHARE_LINK_PREFIX)) link.remove_prefix(SHARE_LINK_PREFIX.size());

  const std::optional<std::string> bytes = base::from_hex(link);
  if (!bytes) return base::unexpected(std::string(kUndecodableLinkError));
  const std::string text = utf8_lossy(*bytes);

  // Pieces are cut left to right without overlap; only the first two count.
  const std::size_t first = text.find(SHARE_LINK_SEPARATOR);
  if (first == std::string::npos) return base::unexpected(std::string(kCorruptLinkError));
  const std::size_t second_start = first + SHARE_LINK_SEPARATOR.size();
  std::size_t second_end = text.find(SHARE_LINK_SEPARATOR, second_start);
  // Example: "f|||[]" gives root "f" and manifest "[]", and "f|||[]|||x" gives the same.
  if (second_end == std::string::npos) second_end = text.size();

  auto manifest = read_manifest(std::string_view(text).substr(second_start, second_end - second_start));
  if (!manifest) {
    return base::unexpected(std::string(kManifestReadErrorPrefix) + manifest.error().to_string());
  }
  return ShareLinkContents{text.substr(0, first), std::move(*manifest)};
}

}  // namespace orvik::share
