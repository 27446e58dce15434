// HandOver: what a later start of a single-instance application gives the
// running instance: its command line byte for byte (program path first, no
// option parsing), its working directory, and the activation token its
// launcher gave it (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on
// X11), with which the running instance may take the focus. Plain values.
// The limits below hold on every path a hand-over travels (session bus or
// lock socket): a running instance refuses more, whole, before it keeps any
// of it, and a later start with more does not send it.
#ifndef ORVIK_SHELL_HAND_OVER_H_
#define ORVIK_SHELL_HAND_OVER_H_

#include <cstddef>
#include <string>
#include <vector>

namespace orvik::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  std::string activation_token;  // empty when the start was given none
  bool operator==(const HandOver&) const = default;
};

// At most this many arguments (the program path counts as one)...
inline constexpr std::size_t kHandOverMaxArgs = 4096;
// ...and this many bytes of text: the working directory, the token and every
// argument together.
inline constexpr std::size_t kHandOverMaxBytes = std::size_t{1} << 20;

bool within_hand_over_limits(std::size_t arg_count, std::size_t text_bytes);
bool within_hand_over_limits(const HandOver& hand_over);

// This process's own hand-over: `args`, the current directory and the token
// from the environment (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID).
HandOver hand_over_of_this_start(std::vector<std::string> args);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_HAND_OVER_H_
