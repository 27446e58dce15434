// The shell run time: a multi-threaded Asio run time of the shell's own,
// created on first use (one worker per hardware thread, kept alive by a work
// guard) and never released. Long page commands run on it as detached tasks.
// Not the program run time (the program's own, which the shell never sees)
// nor the peer node's network thread. Safe to call from any thread.
#ifndef ORVIK_SHELL_SHELL_RUNTIME_H_
#define ORVIK_SHELL_SHELL_RUNTIME_H_

#include <asio/io_context.hpp>

namespace orvik::shell {

asio::io_context& shell_runtime();

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_SHELL_RUNTIME_H_
