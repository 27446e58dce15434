/*
 * Pins every value of the launcher configuration returned by launcher_config: identity, the single
 * main window, security settings, and the plug-in, build and installer sections. Many of these
 * live in the config's recorded sub-structures, at window and config level.
 */
#include <gtest/gtest.h>

#include "app/launcher_config.h"

namespace orvik::app {
namespace {

// Fields left at their defaults are checked too, so a changed default in any window flag or
// optional shows up here.
TEST(LauncherConfig, IdentityWindowAndSecurity) {
  const LauncherConfig c = launcher_config();
  EXPECT_EQ(c.product_name, "OrvikLauncher");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.orvik.launcher");
  EXPECT_EQ(c.identifier.size(), 18u);

  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowDescription& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Orvik P2P Game Launcher");
  EXPECT_EQ(w.width, 1000.0);
  EXPECT_EQ(w.height, 700.0);
  // Position and size limits are optionals and must all be unset.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.max_width || w.min_height || w.max_height);
  EXPECT_FALSE(w.center);
  // maximizable and minimizable are read from the window's recorded part, the other flags directly
  // from the window.
  EXPECT_TRUE(w.resizable && w.recorded.maximizable && w.recorded.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized);
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations);
  EXPECT_EQ(w.recorded.shadow, std::optional<bool>(true));
  EXPECT_FALSE(w.recorded.transparent || w.always_on_top || w.always_on_bottom ||
               w.visible_on_all_workspaces || w.recorded.content_protected || w.skip_taskbar);
  EXPECT_TRUE(w.recorded.drag_drop && w.recorded.autofill);
  EXPECT_FALSE(w.recorded.zoom_hotkeys || w.recorded.browser_extensions ||
               w.javascript_disabled || w.incognito || w.recorded.use_https_scheme);
  EXPECT_FALSE(w.devtools || w.user_agent || w.recorded.proxy_url || w.recorded.data_directory ||
               w.recorded.parent);

  // No content security policy, prototype freezing, asset protocol or capabilities are configured.
  EXPECT_FALSE(c.recorded.security.csp.has_value());
  EXPECT_FALSE(c.recorded.security.dev_csp.has_value());
  EXPECT_FALSE(c.recorded.security.freeze_prototype);
  EXPECT_FALSE(c.recorded.security.asset_protocol_enabled);
  EXPECT_TRUE(c.recorded.security.asset_protocol_scope.empty());
  EXPECT_TRUE(c.recorded.security.capabilities.empty());
  EXPECT_TRUE(c.with_global_bridge);
  EXPECT_FALSE(c.recorded.tray_icon);
}

// The only plug-in entry is the deep-link configuration, kept as raw JSON text that registers the
// "orvik-p2p" scheme.
TEST(LauncherConfig, PluginBuildAndInstallerSections) {
  const LauncherConfig c = launcher_config();
  ASSERT_EQ(c.recorded.plugins.size(), 1u);
  EXPECT_EQ(c.recorded.plugins.at("deep-link"), R"({"schemes":["orvik-p2p"]})");
  EXPECT_EQ(c.recorded.build.frontend_dist, "ui");
  EXPECT_FALSE(c.recorded.build.dev_url.has_value());
  EXPECT_FALSE(c.recorded.build.remove_unused_commands);
  EXPECT_TRUE(c.recorded.bundle.active);
  EXPECT_EQ(c.recorded.bundle.targets, "all");
  EXPECT_FALSE(c.recorded.bundle.create_updater_artifacts);
  EXPECT_EQ(c.recorded.bundle.windows_webview_install_mode, "embedBootstrapper");
  EXPECT_TRUE(c.recorded.bundle.windows_webview_install_silent);
}

}  // namespace
}  // namespace orvik::app
