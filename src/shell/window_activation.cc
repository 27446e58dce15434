#include "shell/window_activation.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace orvik::shell {

void present_window(GtkWindow* window, const std::string& activation_token) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // GTK takes the token as its display's startup id, as GtkApplication does
  // for a remote activation: on Wayland the next focus request activates the
  // surface with it (and forgets it); on X11 it sets the user time that the
  // focus request carries.
  const bool with_token = !activation_token.empty() &&
                          g_utf8_validate(activation_token.data(),
                                          static_cast<gssize>(activation_token.size()), nullptr);
  if (with_token) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
      gdk_x11_display_set_startup_notification_id(display, activation_token.c_str());
    }
#endif
  }
  gtk_window_present(window);
  // Ends the launcher's startup feedback for that start (X11; on Wayland the
  // activation itself does).
  if (with_token) gdk_display_notify_startup_complete(display, activation_token.c_str());
}

}  // namespace orvik::shell
