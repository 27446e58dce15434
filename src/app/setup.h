// The set-up step the shell calls once on the main thread after the window
// "main" exists: it makes the log-line channel and starts, as detached tasks
// and in this order, the peer engine (holding the only sending end) on the
// node's network thread, then on the program run time the log forwarder
// ("p2p-log") and, with a start-up link, the auto-start task
// ("auto-start-download" one second later).
#ifndef ORVIK_APP_SETUP_H_
#define ORVIK_APP_SETUP_H_

#include <chrono>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "p2p/log_channel.h"
#include "shell/application_handle.h"

namespace orvik::app {

inline constexpr std::chrono::seconds AUTO_START_DELAY{1};

void setup_app(std::shared_ptr<shell::ApplicationHandle> app, asio::io_context& program_runtime,
               asio::any_io_executor node_executor, std::string initial_link);

// Emits every line of `log_rx` as "p2p-log" until the channel ends.
asio::awaitable<void> forward_p2p_logs(std::shared_ptr<shell::ApplicationHandle> app,
                                       p2p::LogReceiver log_rx);
// Waits AUTO_START_DELAY, then emits "auto-start-download" with `link`.
asio::awaitable<void> auto_start_download(std::shared_ptr<shell::ApplicationHandle> app, std::string link);

}  // namespace orvik::app

#endif  // ORVIK_APP_SETUP_H_
