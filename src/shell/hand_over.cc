#include "shell/hand_over.h"

#include <cstdlib>

#include <glib.h>

namespace orvik::shell {

bool within_hand_over_limits(std::size_t arg_count, std::size_t text_bytes) {
  return arg_count <= kHandOverMaxArgs && text_bytes <= kHandOverMaxBytes;
}

bool within_hand_over_limits(const HandOver& hand_over) {
  std::size_t text_bytes = hand_over.cwd.size() + hand_over.activation_token.size();
  for (const auto& a : hand_over.args) text_bytes += a.size();
  return within_hand_over_limits(hand_over.args.size(), text_bytes);
}

HandOver hand_over_of_this_start(std::vector<std::string> args) {
  HandOver out;
  out.args = std::move(args);
  gchar* dir = g_get_current_dir();
  out.cwd = dir ? dir : "";
  g_free(dir);
  // Launchers that know both set them to the same value; a Wayland token is
  // the newer of the two names.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = std::getenv(name);
    if (token != nullptr && token[0] != '\0') {
      out.activation_token = token;
      break;
    }
  }
  return out;
}

}  // namespace orvik::shell
