// ApplicationConfig: the shell's configuration of one application, a plain
// value the program fills in and hands to the shell inside its Context.
// The fields here are the ones the GTK shell applies; everything else the
// program records of itself sits apart, in `recorded` (recorded_settings.h),
// which the shell does not apply. Read-only once built; the shell reads it on
// the main thread only.
#ifndef ORVIK_SHELL_APPLICATION_CONFIG_H_
#define ORVIK_SHELL_APPLICATION_CONFIG_H_

#include <optional>
#include <string>
#include <vector>

#include "shell/recorded_settings.h"

namespace orvik::shell {

// One native window with its web view. Unset optionals take the shell's default.
struct WindowDescription {
  std::string label;
  bool create = true;      // made by the shell when the event loop starts
  std::string url;         // a path inside the compiled-in assets, e.g. "index.html"
  std::string title;
  double width = 800.0;    // content area, logical pixels
  double height = 600.0;
  std::optional<double> x, y;   // applied when both are set
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools;
  std::optional<std::string> user_agent;
  bool incognito = false;
  RecordedWindowSettings recorded;   // not applied by the GTK shell
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;                      // read by the program, not the shell
  std::string identifier;                   // keys the single-instance facility
  std::vector<WindowDescription> windows;
  bool with_global_bridge = false;          // place the bridge object in the page
  RecordedSettings recorded;                // not applied by the GTK shell
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_APPLICATION_CONFIG_H_
