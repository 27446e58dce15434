#include "shell/application_builder.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "shell/main_thread.h"
#include "shell/running_application.h"

namespace orvik::shell {

namespace {

// SIGTERM and SIGINT end the event loop as closing the last window does. GLib
// turns the signal into a source of the main context, so the loop ends on the
// main thread whichever thread the signal interrupted.
void end_loop_on_termination_signals() {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
}

}  // namespace

ApplicationBuilder::ApplicationBuilder() = default;
ApplicationBuilder::~ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::on_exit(ExitHook hook) {
  exit_hooks_.push_back(std::move(hook));
  return *this;
}

std::string ApplicationBuilder::run(Context context, std::vector<std::string> args) {
  const std::string identifier = context.config.identifier;
  auto app = std::make_shared<RunningApplication>(std::move(context), std::move(handler_));

  for (auto& plugin : plugins_) {
    if (auto code = plugin->build(app->context(), args, app)) {
      std::fflush(nullptr);
      _exit(*code);
    }
  }

  end_loop_on_termination_signals();
  g_set_prgname(identifier.c_str());
  g_set_application_name(app->context().config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::string("cannot open display: ") + (display ? display : "");
  }

  bool any_window = false;
  for (const auto& description : app->context().config.windows) {
    if (!description.create) continue;
    any_window = true;
    app->create_window(description);
  }
  // The set-up hook runs inside the event loop once the window's page is in
  // place: starting the web view's processes takes longer here than the
  // moments the hook's own timers wait, and events sent to a page that is not
  // there yet are lost.
  if (setup_) {
    app->when_page_ready([hook = std::move(setup_), app] { hook(app); });
    if (!any_window) post_to_main([app] { app->page_ready(); });
  }

  gtk_main();
  for (auto& hook : exit_hooks_) hook();
  // Background work is not stopped or joined: the process ends here.
  std::fflush(nullptr);
  _exit(app->exit_code());
}

}  // namespace orvik::shell
