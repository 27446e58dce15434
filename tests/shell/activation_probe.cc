// Test program for window activation on a Wayland compositor (mutter): the
// shell's single-instance facility and present_window, with a plain window.
//   first <id>          a window that claims <id> and, for every later start,
//                       un-minimises itself and calls present_window with
//                       that start's token; SIGUSR1 minimises it. Prints
//                       "handover", and "active=<0|1>" whenever the
//                       compositor activates or deactivates the window.
//   browser             plays the browser a link is clicked in: a window that
//                       gets a click through mutter's remote-desktop interface,
//                       then asks the compositor for an activation token, as
//                       a launcher does, and prints "token=<token>". Stays
//                       until SIGTERM.
//   later <id> args...  a later start; prints "handed-over" or "unreachable".
// Everything ends after 60 s at the latest.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/single_instance.h"
#include "shell/window_activation.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

GtkWindow* plain_window(const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return GTK_WINDOW(window);
}

// The compositor's word on the window: xdg-shell's "activated" state.
gboolean say_active(GtkWidget*, GdkEventWindowState* event, gpointer) {
  if (event->changed_mask & GDK_WINDOW_STATE_FOCUSED) {
    say(std::string("active=") + (event->new_window_state & GDK_WINDOW_STATE_FOCUSED ? "1" : "0"));
  }
  return FALSE;
}

int run_first(const std::string& identifier) {
  GtkWindow* window = plain_window("activation-probe-first");
  static orvik::shell::SingleInstance instance(nullptr);
  const auto claim = instance.claim(
      identifier, orvik::shell::hand_over_of_this_start({"activation_probe"}),
      [window](orvik::shell::HandOver hand_over) {
        say("handover");
        gtk_window_deiconify(window);
        orvik::shell::present_window(window, hand_over.activation_token);
      });
  if (claim != orvik::shell::SingleInstance::Claim::kPrimary) return 3;
  g_signal_connect(window, "window-state-event", G_CALLBACK(say_active), nullptr);
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer w) -> gboolean {
        gtk_window_iconify(GTK_WINDOW(w));
        return G_SOURCE_CONTINUE;
      },
      window);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  return 0;
}

// mutter's remote-desktop session: a virtual keyboard and pointer, the
// user's hand in this test.
struct RemoteDesktop {
  GDBusConnection* bus = nullptr;
  std::string session;

  bool call(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.RemoteDesktop", session.c_str(),
        "org.gnome.Mutter.RemoteDesktop.Session", method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      say(std::string("remote desktop ") + method + ": " + error->message);
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  bool start() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
        "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      say(std::string("remote desktop CreateSession: ") + error->message);
      g_error_free(error);
      return false;
    }
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    session = path;
    g_variant_unref(reply);
    return call("Start", nullptr);
  }

  // mutter adds a virtual device to the seat on its first event: a key
  // for the keyboard (its focus names the window a token is asked from)
  // and a move for the pointer.
  bool appear() {
    constexpr guint32 kLeftShift = 42;  // KEY_LEFTSHIFT
    return call("NotifyKeyboardKeycode", g_variant_new("(ub)", kLeftShift, TRUE)) &&
           call("NotifyKeyboardKeycode", g_variant_new("(ub)", kLeftShift, FALSE)) &&
           call("NotifyPointerMotionRelative", g_variant_new("(dd)", 5.0, 5.0));
  }
  bool click() {
    constexpr gint32 kLeftButton = 0x110;  // BTN_LEFT
    return call("NotifyPointerButton", g_variant_new("(ib)", kLeftButton, TRUE)) &&
           call("NotifyPointerButton", g_variant_new("(ib)", kLeftButton, FALSE));
  }
};

struct Browser {
  GtkWindow* window = nullptr;
  RemoteDesktop remote;
  bool keyboard_in = false;
  bool pointer_in = false;
  bool clicked = false;
};

// Clicks once the window has both the keyboard and the pointer, and again
// until the click arrives (the pointer may still be settling).
void click_when_ready(Browser* browser) {
  if (!browser->keyboard_in || !browser->pointer_in || browser->clicked) return;
  g_timeout_add(200, [](gpointer b) -> gboolean {
    auto* browser = static_cast<Browser*>(b);
    if (browser->clicked) return G_SOURCE_REMOVE;
    if (!browser->remote.click()) gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }, browser);
}

gboolean on_browser_press(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* browser = static_cast<Browser*>(data);
  if (browser->clicked) return FALSE;
  browser->clicked = true;
  // As a browser hands a link to the desktop: a launch context of this
  // display gives the token for the program it starts.
  GdkAppLaunchContext* context =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(browser->window)));
  GAppInfo* info = g_app_info_create_from_commandline("orvik_launcher", "orvik_launcher",
                                                      G_APP_INFO_CREATE_NONE, nullptr);
  gchar* token = g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context), info,
                                                            nullptr);
  say(std::string("token=") + (token ? token : ""));
  g_free(token);
  g_object_unref(info);
  g_object_unref(context);
  return FALSE;
}

gboolean on_browser_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* browser = static_cast<Browser*>(data);
  if (!(event->new_window_state & GDK_WINDOW_STATE_FOCUSED) || browser->remote.bus) return FALSE;
  if (!browser->remote.start()) {
    say("no remote desktop");
    gtk_main_quit();
    return FALSE;
  }
  if (!browser->remote.appear()) gtk_main_quit();
  return FALSE;
}

gboolean on_browser_enter(GtkWidget*, GdkEventCrossing*, gpointer data) {
  auto* browser = static_cast<Browser*>(data);
  if (!browser->pointer_in) {
    browser->pointer_in = true;
    click_when_ready(browser);
  }
  return FALSE;
}

gboolean on_browser_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* browser = static_cast<Browser*>(data);
  if (event->in && !browser->keyboard_in) {
    browser->keyboard_in = true;
    click_when_ready(browser);
  }
  return FALSE;
}

int run_browser() {
  static Browser browser;
  browser.window = plain_window("activation-probe-browser");
  gtk_widget_add_events(GTK_WIDGET(browser.window),
                        GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(browser.window, "enter-notify-event", G_CALLBACK(on_browser_enter), &browser);
  g_signal_connect(browser.window, "focus-in-event", G_CALLBACK(on_browser_focus), &browser);
  g_signal_connect(browser.window, "button-press-event", G_CALLBACK(on_browser_press), &browser);
  g_signal_connect(browser.window, "window-state-event", G_CALLBACK(on_browser_state), &browser);
  gtk_window_fullscreen(browser.window);  // under the pointer, wherever it is
  gtk_widget_show_all(GTK_WIDGET(browser.window));
  gtk_main();
  return 0;
}

int run_later(const std::string& identifier, std::vector<std::string> args) {
  orvik::shell::SingleInstance instance(nullptr);
  const auto claim = instance.claim(identifier, orvik::shell::hand_over_of_this_start(args),
                                    [](orvik::shell::HandOver) {});
  using Claim = orvik::shell::SingleInstance::Claim;
  say(claim == Claim::kHandedOver ? "handed-over" : claim == Claim::kUnreachable ? "unreachable"
                                                                                 : "primary");
  return claim == Claim::kHandedOver ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "later" && argc >= 3) {
    std::vector<std::string> args{argv[0]};
    for (int i = 3; i < argc; ++i) args.emplace_back(argv[i]);
    return run_later(argv[2], std::move(args));
  }
  g_set_prgname("activation_probe");
  if (!gtk_init_check(&argc, &argv)) {
    say("no display");
    return 4;
  }
  g_timeout_add_seconds(60, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  if (mode == "first" && argc >= 3) return run_first(argv[2]);
  if (mode == "browser") return run_browser();
  return 2;
}
