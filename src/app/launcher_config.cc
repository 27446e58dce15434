/*
 * Builds the launcher's compiled-in configuration. main_window describes the single window: label
 * MAIN_WINDOW_LABEL, loading "index.html", 1000 by 700, resizable, visible and focused.
 * launcher_config wraps it with the product name, version and identifier, and fills the `recorded`
 * security, tray, plug-in, build and installer settings. Every field is set explicitly, even to
 * false, empty or nullopt. Each call returns a new value.
 */
#include "app/launcher_config.h"

namespace orvik::app {

namespace {

shell::WindowDescription main_window() {
  shell::WindowDescription w;
  // The allow list grants commands to the window "main" only, so this label is what lets the page
  // here call them.
  w.label = std::string(MAIN_WINDOW_LABEL);
  w.create = true;
  w.url = "index.html";
  w.title = "Orvik P2P Game Launcher";
  w.width = 1000.0;
  w.height = 700.0;
  w.center = false;
  w.resizable = true;
  w.closable = true;
  w.fullscreen = false;
  w.maximized = false;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.decorations = true;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.skip_taskbar = false;
  w.javascript_disabled = false;
  w.incognito = false;

  // Recorded only: the GTK shell does not apply these.
  w.recorded.maximizable = true;
  w.recorded.minimizable = true;
  w.recorded.shadow = true;
  w.recorded.transparent = false;
  w.recorded.content_protected = false;
  w.recorded.drag_drop = true;
  w.recorded.zoom_hotkeys = false;
  w.recorded.browser_extensions = false;
  w.recorded.autofill = true;
  w.recorded.use_https_scheme = false;
  w.recorded.scroll_bar_style = "default";
  return w;
}

}  // namespace

LauncherConfig launcher_config() {
  LauncherConfig c;
  c.product_name = "OrvikLauncher";
  c.version = "0.1.0";
  c.identifier = "com.orvik.launcher";
  c.windows = {main_window()};
  // The remaining sections are kept only under `recorded`.
  c.with_global_bridge = true;

  // Recorded only: the GTK shell does not apply these.
  c.recorded.security.csp = std::nullopt;
  c.recorded.security.dev_csp = std::nullopt;
  c.recorded.security.dangerous_disable_asset_csp_modification = false;
  c.recorded.security.freeze_prototype = false;
  c.recorded.security.asset_protocol_enabled = false;
  c.recorded.security.asset_protocol_scope = {};
  c.recorded.security.isolation_pattern = false;
  c.recorded.security.capabilities = {};
  c.recorded.security.headers = {};

  c.recorded.tray_icon = false;
  // Deep-link plug-in settings, kept as raw JSON text, naming "orvik-p2p" as the share-link
  // scheme.
  c.recorded.plugins = {{"deep-link", R"({"schemes":["orvik-p2p"]})"}};

  // The page folder "ui" and no development URL.
  c.recorded.build.frontend_dist = "ui";
  c.recorded.build.dev_url = std::nullopt;
  c.recorded.build.remove_unused_commands = false;

  // Installer settings: bundling is on for "all" targets. The web view runtime is installed
  // silently through an embedded bootstrapper.
  c.recorded.bundle.active = true;
  c.recorded.bundle.targets = "all";
  c.recorded.bundle.use_local_tools_dir = false;
  c.recorded.bundle.create_updater_artifacts = false;
  c.recorded.bundle.windows_webview_install_mode = "embedBootstrapper";
  c.recorded.bundle.windows_webview_install_silent = true;
  return c;
}

}  // namespace orvik::app
