/*
 * Implements the running application on the GTK main thread. on_message parses a script message,
 * checks it against the permission authority, and sends it to a built-in or to the program's
 * handler. Answers come back through a sink that posts to the main thread. serve_asset answers the
 * app scheme from the asset store. deliver runs a dispatch script in each app page that registered
 * listeners for an event. Windows are owned by label; when the last one closes, the main loop
 * quits.
 */
#include "shell/running_application.h"

#include "shell/app_scheme.h"
#include "shell/bridge_message.h"
#include "shell/main_thread.h"

namespace orvik::shell {

namespace {

// Answers the page's promise; any thread. The reply object is used on the
// main thread only.
AnswerSink reply_sink(WebKitScriptMessageReply* reply, JSCContext* js) {
  // Pending holds its own references to the reply and the JS context, so both stay valid until the
  // posted answer runs. The destructor drops them when the last shared copy goes.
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
    // The envelope text is built on whatever thread answers; only the WebKit calls run on the main
    // thread.
    std::string envelope = bridge_reply(ok, json);
    post_to_main([pending, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(pending->js, envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  };
}

}  // namespace

RunningApplication::RunningApplication(Context context, CommandHandler handler)
    : context_(std::move(context)), handler_(std::move(handler)) {}

bool RunningApplication::emit(std::string_view event, std::string json_payload) {
  // shared_from_this keeps the application alive until the posted function runs. This needs the
  // object to be owned by a shared_ptr. The true result means only that delivery was posted.
  post_to_main([self = shared_from_this(), event = std::string(event),
                payload = std::move(json_payload)]() mutable {
    self->deliver(std::move(event), std::move(payload), nullptr);
  });
  return true;
}

void RunningApplication::deliver(std::string event, std::string json_payload, const std::string* only_label) {
  for (auto& [label, window] : windows_) {
    if (only_label && label != *only_label) continue;
    // Only pages served from the app scheme receive events.
    if (!is_app_uri(webkit_web_view_get_uri(window->view))) continue;
    auto [first, last] = window->listeners.equal_range(event);
    if (first == last) continue;  // nobody listens there: the event is lost
    // With listener ids 3 and 7 on "tick", ids becomes "[3,7]". json_payload is pasted into the
    // script as is, so it must be the text of a JSON value.
    std::string ids = "[";
    for (auto it = first; it != last; ++it) {
      if (ids.size() > 1) ids += ",";
      ids += std::to_string(it->second);
    }
    ids += "]";
    const std::string script = "window.__ORVIK__&&window.__ORVIK__.__dispatch(" + ids + "," +
                               json_string(event) + "," + json_payload + ");";
    // No callback is passed, so the script's result and any error it throws are not observed.
    webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

WindowControl* RunningApplication::get_window(std::string_view label) {
  // The map's std::less<> comparator lets find take the string_view without building a
  // std::string.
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
  // The pointer comparison keeps a different window registered under the same label from being
  // removed.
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
  // The hook is moved out and cleared before it is called, so it runs once even if it calls
  // when_page_ready or page_ready itself.
  auto hook = std::move(on_page_ready_);
  on_page_ready_ = nullptr;
  hook();
}

void RunningApplication::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  // A URI outside the app scheme, a missing path or an absent asset store all end as a not-found
  // error.
  if (is_app_uri(uri) && path != nullptr && context_.assets) asset = context_.assets->get(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  // g_bytes_new copies the data, so the stream does not depend on the asset's lifetime.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string content_type = asset->mime_type;
  // Text types get an explicit UTF-8 charset, for example "text/html; charset=utf-8".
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
  // Messages that are not strings, or that fail to parse, are refused through the sink directly,
  // before any Invocation exists.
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
  // From here on the invocation answers on every path. If it is dropped unanswered, its destructor
  // rejects it.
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
  // A missing handler, or one returning false, leads to the not-found refusal.
  if (!handler_ || !handler_(invocation)) {
    invocation.reject_text(command_not_found_text(cmd));
  }
}

}  // namespace orvik::shell
