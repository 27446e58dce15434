#include "shell/running_application.h"

#include "shell/bridge_message.h"
#include "shell/main_thread.h"
#include "shell/window_activation.h"

namespace orvik::shell {

namespace {

constexpr const char* kMessageHandler = "orvik";

bool is_app_uri(const char* uri) {
  return uri != nullptr && g_str_has_prefix(uri, kAppOrigin);
}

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

// Answers the page's promise; any thread. The reply object is used on the
// main thread only.
AnswerSink reply_sink(WebKitScriptMessageReply* reply, JSCContext* js) {
  struct Pending {
    Pending(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };
  auto pending = std::make_shared<Pending>(reply, js);
  return [pending](bool ok, std::string json) {
    std::string envelope = bridge_reply(ok, json);
    post_to_main([pending, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(pending->js, envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  };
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

RunningApplication::RunningApplication(Context context, CommandHandler handler)
    : context_(std::move(context)), handler_(std::move(handler)) {}

bool RunningApplication::emit(std::string_view event, std::string json_payload) {
  post_to_main([self = shared_from_this(), event = std::string(event),
                payload = std::move(json_payload)]() mutable {
    self->deliver(std::move(event), std::move(payload), nullptr);
  });
  return true;
}

void RunningApplication::deliver(std::string event, std::string json_payload, const std::string* only_label) {
  for (auto& [label, window] : windows_) {
    if (only_label && label != *only_label) continue;
    if (!is_app_uri(webkit_web_view_get_uri(window->view))) continue;
    auto [first, last] = window->listeners.equal_range(event);
    if (first == last) continue;  // nobody listens there: the event is lost
    std::string ids = "[";
    for (auto it = first; it != last; ++it) {
      if (ids.size() > 1) ids += ",";
      ids += std::to_string(it->second);
    }
    ids += "]";
    const std::string script = "window.__ORVIK__&&window.__ORVIK__.__dispatch(" + ids + "," +
                               json_string(event) + "," + json_payload + ");";
    webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

WindowControl* RunningApplication::get_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void RunningApplication::exit(int code) {
  post_to_main([self = shared_from_this(), code] {
    self->exit_code_ = code;
    gtk_main_quit();
  });
}

void RunningApplication::window_closed(WebWindow* window) {
  auto it = windows_.find(window->label);
  if (it != windows_.end() && it->second.get() == window) {
    // Keep the object alive until the signal handler has returned.
    post_to_main([owned = std::shared_ptr<WebWindow>(std::move(it->second))] {});
    windows_.erase(it);
  }
  if (windows_.empty()) gtk_main_quit();
}

void RunningApplication::when_page_ready(std::function<void()> hook) { on_page_ready_ = std::move(hook); }

void RunningApplication::page_ready() {
  if (!on_page_ready_) return;
  auto hook = std::move(on_page_ready_);
  on_page_ready_ = nullptr;
  hook();
}

void RunningApplication::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  if (is_app_uri(uri) && path != nullptr && context_.assets) asset = context_.assets->get(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string content_type = asset->mime_type;
  if (content_type.starts_with("text/")) content_type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void RunningApplication::on_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  AnswerSink sink = reply_sink(reply, jsc_value_get_context(value));
  std::optional<BridgeMessage> message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message = parse_bridge_message(text ? text : "");
    g_free(text);
  }
  if (!message) {
    sink(false, json_string("invalid IPC message"));
    return;
  }
  const std::string cmd = message->command;
  InvokePayload payload = std::move(message->payload);
  // WebKit does not say which frame posted; the bridge lives only in the top
  // frame of our own pages, and anything else counts as a foreign origin.
  const CallOrigin origin{window.label, window.label,
                          is_app_uri(webkit_web_view_get_uri(window.view))
                              ? ExecutionContext::kLocal
                              : ExecutionContext::kRemote};
  Invocation invocation(cmd, std::move(payload), window.label, std::move(sink),
                        shared_from_this());
  if (!context_.authority.allows(cmd, origin)) {
    invocation.reject_text(PermissionAuthority::refusal_text(cmd));
    return;
  }
  if (cmd.starts_with(kBuiltinCommandPrefix)) {
    run_builtin(window, invocation);
    return;
  }
  if (!handler_ || !handler_(invocation)) {
    invocation.reject_text(command_not_found_text(cmd));
  }
}

std::string RunningApplication::create_window(const WindowDescription& d) {
  WebKitWebContext* web_context = d.incognito ? webkit_web_context_new_ephemeral()
                                              : webkit_web_context_get_default();
  if (!scheme_registered_ || d.incognito) {
    webkit_web_context_register_uri_scheme(
        web_context, kAppScheme,
        [](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<RunningApplication*>(self)->serve_asset(request);
        },
        this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(web_context), kAppScheme);
    if (!d.incognito) scheme_registered_ = true;
  }

  auto window = std::make_unique<WebWindow>();
  window->app = this;
  window->label = d.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* allow[] = {"orvik://localhost/*", nullptr};
  if (context_.config.with_global_bridge) {
    for (const auto& source : context_.page_scripts) {
      WebKitUserScript* script = webkit_user_script_new(
          source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::orvik",
                   G_CALLBACK(on_script_message), window.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !d.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, d.devtools.value_or(false));
  if (d.user_agent) webkit_settings_set_user_agent(settings, d.user_agent->c_str());

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, "settings",
                                              settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (d.incognito) g_object_unref(web_context);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
  g_signal_connect(window->view, "load-failed", G_CALLBACK(on_load_failed), window.get());

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = GTK_WINDOW(top);
  GtkWindow* w = window->window;
  gtk_window_set_title(w, d.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(d.width), static_cast<int>(d.height));
  gtk_window_set_resizable(w, d.resizable);
  gtk_window_set_position(w, d.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (d.x && d.y) gtk_window_move(w, static_cast<int>(*d.x), static_cast<int>(*d.y));
  if (d.min_width || d.min_height || d.max_width || d.max_height) {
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
  gtk_window_set_decorated(w, d.decorations);
  gtk_window_set_deletable(w, d.closable);
  gtk_window_set_keep_above(w, d.always_on_top);
  gtk_window_set_keep_below(w, d.always_on_bottom);
  if (d.visible_on_all_workspaces) gtk_window_stick(w);
  gtk_window_set_skip_taskbar_hint(w, d.skip_taskbar);
  gtk_window_set_accept_focus(w, d.focusable);
  gtk_window_set_focus_on_map(w, d.focus);
  if (context_.window_icon && context_.window_icon->rgba.size() >=
                                  std::size_t(context_.window_icon->width) *
                                      context_.window_icon->height * 4) {
    const Icon& icon = *context_.window_icon;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window->view));
  g_signal_connect(top, "destroy", G_CALLBACK(on_window_destroy), window.get());

  std::string url = d.url;
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  webkit_web_view_load_uri(window->view, (std::string(kAppOrigin) + url).c_str());

  if (d.maximized) gtk_window_maximize(w);
  if (d.fullscreen) gtk_window_fullscreen(w);
  if (d.visible) gtk_widget_show_all(top);
  else gtk_widget_show(GTK_WIDGET(window->view));
  windows_.emplace(d.label, std::move(window));
  return {};
}

}  // namespace orvik::shell
