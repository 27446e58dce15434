// ApplicationHandle: the program's handle on the running application (the
// shell's RunningApplication stands behind it), given to plug-ins, the set-up
// hook and every invocation. emit() may be called from any thread (delivery is
// moved to the main thread); window look-up and WindowControl calls belong to
// the main thread. Shared by std::shared_ptr; a copy stays valid for the life
// of the process.
#ifndef ORVIK_SHELL_APPLICATION_HANDLE_H_
#define ORVIK_SHELL_APPLICATION_HANDLE_H_

#include <string>
#include <string_view>

namespace orvik::shell {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool unminimize() = 0;
  // Raises the window and gives it the focus. `activation_token` is the token
  // of the start that asked for it (see HandOver), empty when there is none;
  // without one a Wayland desktop may only flag the window.
  virtual bool set_focus(const std::string& activation_token) = 0;
};

class ApplicationHandle {
 public:
  virtual ~ApplicationHandle() = default;
  // Sends `event` with `json_payload` to every window's page that listens to
  // it. False when the event cannot be sent (the application is gone).
  virtual bool emit(std::string_view event, std::string json_payload) = 0;
  // The window with that label, or nullptr. Main thread only.
  virtual WindowControl* get_window(std::string_view label) = 0;
  // Ends the event loop; the process then exits with `code`. Any thread.
  virtual void exit(int code) = 0;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_APPLICATION_HANDLE_H_
