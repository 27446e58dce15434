// Start-up of the launcher: the start-up link rule, the context thread with its
// 8 MiB stack, the start-up failure texts and exit code, and app_main, which
// registers everything with the shell (with the removal of the temporary
// copies in flight as its exit hook) and runs it on the main thread.
#ifndef ORVIK_APP_STARTUP_H_
#define ORVIK_APP_STARTUP_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

#include "app/asset_table.h"
#include "shell/application_context.h"

namespace orvik::app {

inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr int kStartupFailureExitCode = 101;

// True when `arg` opens with the 12 bytes "orvik-p2p://", compared byte for byte.
bool is_share_link_argument(std::string_view arg);
// The start-up link: the first argument when it is a share link, else empty.
std::string initial_link(const std::vector<std::string>& args);

// Runs `body` on a new thread with a stack of `stack_size` bytes and waits for
// it. Gives the system's error text when the thread cannot be started;
// throws std::runtime_error when `body` ended by throwing.
std::optional<std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                    const std::function<void()>& body);

// Builds the context on its own 8 MiB thread; on failure writes the start-up
// failure text to standard error and ends the process with code 101.
shell::Context build_context_on_thread(AssetTable assets);

// Writes "<what>: <why>" (or just <what>) to standard error and exits 101.
[[noreturn]] void fail_startup(std::string_view what, std::string_view why);

// The start-up body; `program_runtime` runs the set-up step's tasks and
// `node_executor` (the node's network thread) the engine. Returns only if the
// shell's event loop returns.
void app_main(asio::io_context& program_runtime, asio::any_io_executor node_executor, std::vector<std::string> args);

}  // namespace orvik::app

#endif  // ORVIK_APP_STARTUP_H_
