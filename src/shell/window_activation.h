// present_window: brings a toplevel to the front and gives it the focus on
// behalf of another start of the program, using the activation token that
// start was given: on Wayland an xdg-activation token, without which the
// compositor only flags the window; on X11 a startup-notification id, whose
// time stamp lets the window manager see the request as the user's. Main
// thread only; the token is used once and never logged.
#ifndef ORVIK_SHELL_WINDOW_ACTIVATION_H_
#define ORVIK_SHELL_WINDOW_ACTIVATION_H_

#include <gtk/gtk.h>

#include <string>

namespace orvik::shell {

void present_window(GtkWindow* window, const std::string& activation_token);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_WINDOW_ACTIVATION_H_
