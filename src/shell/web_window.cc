// The window's recipe: RunningApplication::create_window and its steps, the
// web view's signal handlers, and what the program may do to a window.
#include "shell/web_window.h"

#include <span>
#include <string>

#include "shell/app_scheme.h"
#include "shell/running_application.h"
#include "shell/window_activation.h"

namespace orvik::shell {

namespace {

// The script message handler the bridge script posts to.
constexpr const char* kMessageHandler = "orvik";

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);  // other origins and new windows
  }
  return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->app->on_message(*window, value, reply);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(data)->app->page_ready();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  static_cast<WebWindow*>(data)->app->page_ready();
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->app->window_closed(window);
}

// The web context a window's view runs in: the default one, or for an
// incognito window a new ephemeral one, of which the caller owns a reference.
WebKitWebContext* web_context_for(const WindowDescription& d) {
  return d.incognito ? webkit_web_context_new_ephemeral() : webkit_web_context_get_default();
}

// What goes into the window's page: `scripts` at document start in the top
// frame of our own pages, and the message handler whose calls reach `window`.
WebKitUserContentManager* page_content(WebWindow& window, std::span<const std::string> scripts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* allow[] = {kAppPagesPattern, nullptr};
  for (const auto& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &window);
  return content;
}

WebKitSettings* page_settings(const WindowDescription& d) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !d.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, d.devtools.value_or(false));
  if (d.user_agent) webkit_settings_set_user_agent(settings, d.user_agent->c_str());
  return settings;
}

// The web view, keeping only its own references to `content` and `settings`;
// its navigation stays on our pages and its page loads reach `window`.
WebKitWebView* make_web_view(WebKitWebContext* web_context, WebKitUserContentManager* content,
                             WebKitSettings* settings, WebWindow& window) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "settings",
                                            settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
  return view;
}

void set_size_limits(GtkWindow* w, const WindowDescription& d) {
  if (!(d.min_width || d.min_height || d.max_width || d.max_height)) return;
  GdkGeometry hints{};
  int mask = 0;
  if (d.min_width || d.min_height) {
    hints.min_width = static_cast<int>(d.min_width.value_or(0));
    hints.min_height = static_cast<int>(d.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (d.max_width || d.max_height) {
    hints.max_width = static_cast<int>(d.max_width.value_or(G_MAXINT));
    hints.max_height = static_cast<int>(d.max_height.value_or(G_MAXINT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

// The native window with the description's title, size, place, size limits
// and behaviour; not shown yet.
GtkWindow* make_native_window(const WindowDescription& d) {
  GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w, d.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(d.width), static_cast<int>(d.height));
  gtk_window_set_resizable(w, d.resizable);
  gtk_window_set_position(w, d.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (d.x && d.y) gtk_window_move(w, static_cast<int>(*d.x), static_cast<int>(*d.y));
  set_size_limits(w, d);
  gtk_window_set_decorated(w, d.decorations);
  gtk_window_set_deletable(w, d.closable);
  gtk_window_set_keep_above(w, d.always_on_top);
  gtk_window_set_keep_below(w, d.always_on_bottom);
  if (d.visible_on_all_workspaces) gtk_window_stick(w);
  gtk_window_set_skip_taskbar_hint(w, d.skip_taskbar);
  gtk_window_set_accept_focus(w, d.focusable);
  gtk_window_set_focus_on_map(w, d.focus);
  return w;
}

// Shows `icon` on `w`; an icon whose pixels fall short of its size is left out.
void set_window_icon(GtkWindow* w, const std::optional<Icon>& icon) {
  if (!icon || icon->rgba.size() < std::size_t(icon->width) * icon->height * 4) return;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
      static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr);
  gtk_window_set_icon(w, pixbuf);
  g_object_unref(pixbuf);
}

// Starts loading `url`, a path inside the assets, on our origin.
void load_page(WebKitWebView* view, std::string url) {
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  webkit_web_view_load_uri(view, (std::string(kAppOrigin) + url).c_str());
}

void show_window(const WebWindow& window, const WindowDescription& d) {
  if (d.maximized) gtk_window_maximize(window.window);
  if (d.fullscreen) gtk_window_fullscreen(window.window);
  if (d.visible) {
    gtk_widget_show_all(GTK_WIDGET(window.window));
  } else {
    gtk_widget_show(GTK_WIDGET(window.view));
  }
}

}  // namespace

bool WebWindow::unminimize() {
  gtk_window_deiconify(window);
  return true;
}

bool WebWindow::set_focus(const std::string& activation_token) {
  present_window(window, activation_token);
  return true;
}

void RunningApplication::serve_app_scheme(WebKitWebContext* web_context, bool incognito) {
  if (scheme_registered_ && !incognito) return;
  webkit_web_context_register_uri_scheme(
      web_context, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<RunningApplication*>(self)->serve_asset(request);
      },
      this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context), kAppScheme);
  if (!incognito) scheme_registered_ = true;
}

// The recipe: a web context that serves our scheme; the page's content (the
// bridge script when asked for, the message handler) and settings; the web
// view; the native window with its size limits and icon, holding the view;
// then the page load and the showing.
void RunningApplication::create_window(const WindowDescription& d) {
  WebKitWebContext* web_context = web_context_for(d);
  serve_app_scheme(web_context, d.incognito);

  auto window = std::make_unique<WebWindow>();
  window->app = this;
  window->label = d.label;
  const std::span<const std::string> scripts =
      context_.config.with_global_bridge ? std::span<const std::string>(context_.page_scripts)
                                         : std::span<const std::string>();
  WebKitUserContentManager* content = page_content(*window, scripts);
  window->view = make_web_view(web_context, content, page_settings(d), *window);
  if (d.incognito) g_object_unref(web_context);

  window->window = make_native_window(d);
  set_window_icon(window->window, context_.window_icon);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_window_destroy), window.get());

  load_page(window->view, d.url);
  show_window(*window, d);
  windows_.emplace(d.label, std::move(window));
}

}  // namespace orvik::shell
