// Context: the application context, everything the program compiles in for
// the shell (configuration, assets, package information, icons, permission
// authority, page scripts). Made once by the program, moved into
// ApplicationBuilder::run, read-only afterwards.
#ifndef ORVIK_SHELL_APPLICATION_CONTEXT_H_
#define ORVIK_SHELL_APPLICATION_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/application_config.h"
#include "shell/asset_provider.h"
#include "shell/permissions.h"
#include "shell/semantic_version.h"

namespace orvik::shell {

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
  ApplicationConfig config;
  std::unique_ptr<AssetProvider> assets;     // the pages, served on the app scheme
  PackageInfo package_info;                  // answers the page's app queries
  PermissionAuthority authority;             // decides every page call
  std::optional<Icon> app_icon;              // not shown by the GTK shell
  std::optional<Icon> window_icon;           // every window's icon
  std::vector<std::string> page_scripts;     // injected when config.with_global_bridge
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_APPLICATION_CONTEXT_H_
