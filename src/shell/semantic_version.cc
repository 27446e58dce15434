/*
 * Parses and prints versions of the form MAJOR.MINOR.PATCH with optional pre-release and build
 * parts. parse splits off the build after the first '+', then the pre-release after the first '-',
 * and then reads three dot-separated numbers. A failure at any step yields nullopt. to_string
 * writes the parts back in the same order.
 */
#include "shell/semantic_version.h"

#include <charconv>

namespace orvik::shell {

namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  // A leading zero is refused, so "0" parses but "01" does not. from_chars rejects signs and
  // overflow, and the end check rejects trailing characters.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // When no dot remains, npos minus start still reaches past the end, so substr takes the rest
    // of the text.
    const std::string_view part = text.substr(start, dot - start);
    // An empty part refuses "a..b" and any leading or trailing dot.
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                      (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  // The build part is cut first, so a '-' inside it stays there: "1.0.0-rc.1+exp-2" gives pre
  // "rc.1" and build "exp-2".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) ||
      !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

std::string SemanticVersion::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // parse refuses an empty pre-release or build part after '-' or '+', so printing a parsed
  // version gives back its text.
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace orvik::shell
