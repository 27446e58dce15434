// RunningApplication: the application while it runs, inside the shell
// (internal): made by ApplicationBuilder::run, handed to the program as its
// ApplicationHandle. Owns the context, the windows with their web views and the
// listeners each page registered. Everything here runs on the GTK main thread
// except emit() and exit(), which post to it.
#ifndef ORVIK_SHELL_RUNNING_APPLICATION_H_
#define ORVIK_SHELL_RUNNING_APPLICATION_H_

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/application_builder.h"
#include "shell/web_window.h"

namespace orvik::shell {

class RunningApplication final : public ApplicationHandle,
                                 public std::enable_shared_from_this<RunningApplication> {
 public:
  RunningApplication(Context context, CommandHandler handler);

  bool emit(std::string_view event, std::string json_payload) override;
  WindowControl* get_window(std::string_view label) override;
  void exit(int code) override;

  // Creates the window and its web view from `description` and starts loading
  // its page (web_window.cc). Main thread.
  void create_window(const WindowDescription& description);
  int exit_code() const { return exit_code_; }
  const Context& context() const { return context_; }

  // Entry points from the web view's signals.
  void on_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void serve_asset(WebKitURISchemeRequest* request);
  void window_closed(WebWindow* window);
  // Runs `hook` once, as soon as a window's page is in place (its first load
  // committed or failed), so events the hook starts find a page to go to.
  void when_page_ready(std::function<void()> hook);
  void page_ready();

  // The shell's own built-in commands (builtin_commands.cc).
  void run_builtin(WebWindow& window, Invocation& invocation);
  void deliver(std::string event, std::string json_payload, const std::string* only_label);

 private:
  // Has `web_context` serve our scheme from the assets; the default context
  // once, an incognito window's own context each time.
  void serve_app_scheme(WebKitWebContext* web_context, bool incognito);

  Context context_;
  CommandHandler handler_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  int exit_code_ = 0;
  std::function<void()> on_page_ready_;
  bool scheme_registered_ = false;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_RUNNING_APPLICATION_H_
