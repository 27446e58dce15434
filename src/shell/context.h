// Context: everything the program compiles in for the shell (configuration,
// assets, package information, icon, permission authority, page scripts). Made
// once by the program, moved into Application::run, read-only afterwards.
#ifndef ORVIK_SHELL_CONTEXT_H_
#define ORVIK_SHELL_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"
#include "shell/asset_provider.h"
#include "shell/permissions.h"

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

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// An RGBA image, 8 bits a channel, rows top to bottom; the pixels are borrowed
// constant data.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Context {
  AppConfig config;
  std::unique_ptr<AssetProvider> assets;
  PackageInfo package_info;
  PermissionAuthority authority;
  std::optional<Icon> app_icon;
  std::optional<Icon> window_icon;
  std::vector<std::string> page_scripts;
};

// The version of this shell, answered by the app plug-in's version query.
inline constexpr std::string_view kShellVersion = "0.1.0";

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_CONTEXT_H_
