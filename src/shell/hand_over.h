// HandOver: what a later start of a single-instance application gives the
// running instance: its command line byte for byte (program path first, no
// option parsing), its working directory, and the activation token its
// launcher gave it (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on
// X11), with which the running instance may take the focus. Plain values.
#ifndef ORVIK_SHELL_HAND_OVER_H_
#define ORVIK_SHELL_HAND_OVER_H_

#include <string>
#include <vector>

namespace orvik::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  std::string activation_token;  // empty when the start was given none
  bool operator==(const HandOver&) const = default;
};

// This process's own hand-over: `args`, the current directory and the token
// from the environment (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID).
HandOver hand_over_of_this_start(std::vector<std::string> args);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_HAND_OVER_H_
