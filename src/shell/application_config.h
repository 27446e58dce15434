// ApplicationConfig: the shell's configuration of one application (identity,
// windows, page security, plug-in sections, build and packaging settings), a
// plain value the program fills in and hands to the shell inside its Context.
// Read-only once built; the shell reads it on the main thread only.
#ifndef ORVIK_SHELL_APPLICATION_CONFIG_H_
#define ORVIK_SHELL_APPLICATION_CONFIG_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvik::shell {

// One native window with its web view. Unset optionals take the shell's default.
struct WindowDescription {
  std::string label;
  bool create = true;      // made by the shell when the event loop starts
  std::string url;         // a path inside the compiled-in assets, e.g. "index.html"
  std::string title;
  double width = 800.0;    // content area, logical pixels
  double height = 600.0;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  std::optional<bool> shadow = true;
  bool transparent = false;
  std::optional<std::string> background_color;
  std::vector<std::string> effects;
  std::optional<std::string> theme;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> parent;
  std::optional<std::string> window_class_name;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool javascript_disabled = false;
  bool autofill = true;
  bool incognito = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<bool> background_throttling;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  std::string scroll_bar_style = "default";
};

struct SecurityConfig {
  std::optional<std::string> csp;           // none: the page's inline code runs freely
  std::optional<std::string> dev_csp;
  bool dangerous_disable_asset_csp_modification = false;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_pattern = false;
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> headers;
};

struct BuildConfig {
  std::string frontend_dist;                // folder of the compiled-in page
  std::optional<std::string> dev_url;
  std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
  std::vector<std::string> features;
  bool remove_unused_commands = false;
  std::vector<std::string> additional_watch_folders;
};

struct BundleConfig {
  bool active = false;
  std::string targets = "all";
  bool use_local_tools_dir = false;
  bool create_updater_artifacts = false;
  std::string windows_webview_install_mode = "downloadBootstrapper";
  bool windows_webview_install_silent = true;
  std::vector<std::string> icons, resources, external_binaries, file_associations;
  std::optional<std::string> publisher, homepage, copyright, license, category,
      short_description, long_description;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;                   // keys the single-instance facility
  std::vector<WindowDescription> windows;
  SecurityConfig security;
  bool with_global_bridge = false;          // place the bridge object in the page
  bool tray_icon = false;
  std::map<std::string, std::string> plugins;  // plug-in name -> JSON text
  BuildConfig build;
  BundleConfig bundle;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_APPLICATION_CONFIG_H_
