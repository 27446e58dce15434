// WebWindow: one native window of the running application with its web view
// and the listeners its page registered (event name -> handler ids). Made by
// RunningApplication::create_window (web_window.cc) and owned by the
// RunningApplication until the window is destroyed. Main thread only.
#ifndef ORVIK_SHELL_WEB_WINDOW_H_
#define ORVIK_SHELL_WEB_WINDOW_H_

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

#include "shell/application_handle.h"

namespace orvik::shell {

class RunningApplication;

struct WebWindow final : WindowControl {
  bool unminimize() override;
  bool set_focus(const std::string& activation_token) override;
  RunningApplication* app = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::multimap<std::string, std::uint64_t> listeners;  // event -> handler id
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_WEB_WINDOW_H_
