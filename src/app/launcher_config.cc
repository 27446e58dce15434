#include "app/launcher_config.h"

namespace orvik::app {

namespace {

shell::WindowDescription main_window() {
  shell::WindowDescription w;
  w.label = std::string(MAIN_WINDOW_LABEL);
  w.create = true;
  w.url = "index.html";
  w.title = "Orvik P2P Game Launcher";
  w.width = 1000.0;
  w.height = 700.0;
  w.center = false;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.fullscreen = false;
  w.maximized = false;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.decorations = true;
  w.shadow = true;
  w.transparent = false;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.drag_drop = true;
  w.zoom_hotkeys = false;
  w.browser_extensions = false;
  w.javascript_disabled = false;
  w.autofill = true;
  w.incognito = false;
  w.use_https_scheme = false;
  w.scroll_bar_style = "default";
  return w;
}

}  // namespace

LauncherConfig launcher_config() {
  LauncherConfig c;
  c.product_name = "OrvikLauncher";
  c.version = "0.1.0";
  c.identifier = "com.orvik.launcher";
  c.windows = {main_window()};

  c.security.csp = std::nullopt;
  c.security.dev_csp = std::nullopt;
  c.security.dangerous_disable_asset_csp_modification = false;
  c.security.freeze_prototype = false;
  c.security.asset_protocol_enabled = false;
  c.security.asset_protocol_scope = {};
  c.security.isolation_pattern = false;
  c.security.capabilities = {};
  c.security.headers = {};

  c.with_global_bridge = true;
  c.tray_icon = false;
  c.plugins = {{"deep-link", R"({"schemes":["orvik-p2p"]})"}};

  c.build.frontend_dist = "ui";
  c.build.dev_url = std::nullopt;
  c.build.remove_unused_commands = false;

  c.bundle.active = true;
  c.bundle.targets = "all";
  c.bundle.use_local_tools_dir = false;
  c.bundle.create_updater_artifacts = false;
  c.bundle.windows_webview_install_mode = "embedBootstrapper";
  c.bundle.windows_webview_install_silent = true;
  return c;
}

}  // namespace orvik::app
