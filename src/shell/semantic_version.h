// SemanticVersion: a version number "MAJOR.MINOR.PATCH[-pre][+build]", read
// from text (numbers without leading zeros, dot-separated identifiers of
// letters, digits and '-') and written back the same way. A plain value.
#ifndef ORVIK_SHELL_SEMANTIC_VERSION_H_
#define ORVIK_SHELL_SEMANTIC_VERSION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::shell {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
  // "MAJOR.MINOR.PATCH[-pre][+build]" with numbers without leading zeros.
  static std::optional<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_SEMANTIC_VERSION_H_
