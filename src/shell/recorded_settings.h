// Settings a program records in its configuration that the GTK shell does NOT
// apply: window looks and web-view options it has no code for (shadow, zoom hot
// keys, drag-and-drop, proxy, ...), the page security section, the tray icon,
// the plug-in section, and the build and installer sections, which only build
// and packaging steps would read. They are kept as data because the
// configuration is the program's record of itself; nothing in the shell reads
// them, and setting one changes nothing the shell does. Plain values.
#ifndef ORVIK_SHELL_RECORDED_SETTINGS_H_
#define ORVIK_SHELL_RECORDED_SETTINGS_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvik::shell {

// One window's settings beyond what the shell applies (WindowDescription).
struct RecordedWindowSettings {
  std::optional<bool> prevent_overflow;
  bool maximizable = true;     // GTK 3 has no per-window switch for these buttons
  bool minimizable = true;
  std::optional<bool> shadow = true;
  bool transparent = false;
  std::optional<std::string> background_color;
  std::vector<std::string> effects;
  std::optional<std::string> theme;
  bool content_protected = false;
  std::optional<std::string> parent;
  std::optional<std::string> window_class_name;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool autofill = true;
  bool use_https_scheme = false;
  std::optional<bool> background_throttling;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  std::string scroll_bar_style = "default";
};

// The page's security settings. The shell sets no content security policy
// and no headers of its own, so with none recorded the page runs as is.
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

// The installer section.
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

// The application's settings beyond what the shell applies (ApplicationConfig).
struct RecordedSettings {
  SecurityConfig security;
  bool tray_icon = false;
  std::map<std::string, std::string> plugins;  // plug-in name -> JSON text
  BuildConfig build;
  BundleConfig bundle;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_RECORDED_SETTINGS_H_
