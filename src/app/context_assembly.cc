/*
 * Assembles the shell context from constant parts. The configuration is built first because
 * package_info reads the product name and version from it. The compiled-in assets, the permission
 * authority (core manifests plus the allow list), the window icon and the bridge script follow.
 */
#include "app/context_assembly.h"

#include <stdexcept>

#include "app/allow_list.h"
#include "app/launcher_config.h"
#include "app/permission_manifests.h"
#include "app/window_icon.h"
#include "shell/bridge_script.h"

namespace orvik::app {

shell::PackageInfo package_info(const shell::ApplicationConfig& config) {
  auto version = shell::SemanticVersion::parse(config.version);
  // A version that does not parse throws, so start-up fails instead of running with no version.
  if (!version) throw std::runtime_error("invalid package version " + config.version);
  return shell::PackageInfo{config.product_name, *version, "", "", "orvik_engine"};
}

shell::Context build_context(AssetTable assets) {
  shell::Context context;
  context.config = launcher_config();
  context.assets = std::make_unique<AssetTable>(std::move(assets));
  context.package_info = package_info(context.config);
  shell::PermissionManifests manifests = core_permission_manifests();
  shell::CommandAllowList allow_list = build_allow_list();
  context.authority = shell::PermissionAuthority(std::move(manifests), std::move(allow_list));
  // Only the window icon is set; the application icon stays empty.
  context.app_icon = std::nullopt;
  context.window_icon = window_icon();
  context.page_scripts = {shell::bridge_script()};
  return context;
}

}  // namespace orvik::app
