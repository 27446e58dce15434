/*
 * Passes a later start's share link on to the page and brings the existing window forward.
 */
#include "app/second_instance.h"

#include "app/launcher_config.h"
#include "app/startup.h"
#include "shell/invocation.h"

namespace orvik::app {

void on_second_instance(std::shared_ptr<shell::ApplicationHandle> app, shell::HandOver hand_over) {
  const auto& args = hand_over.args;
  // Uses the same test as initial_link, so a missing first argument or one that is not a link
  // leaves everything untouched.
  if (args.size() < 2 || !is_share_link_argument(args[1])) return;
  app->emit("auto-start-download", shell::json_string(args[1]));
  if (shell::WindowControl* window = app->get_window(MAIN_WINDOW_LABEL)) {
    window->unminimize();
    window->set_focus(hand_over.activation_token);
  }
}

}  // namespace orvik::app
