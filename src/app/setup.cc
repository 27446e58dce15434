/*
 * Connects the engine to the page through a log channel. The engine holds the sending end, and the
 * forwarder drains the receiving end until the channel ends. With a start-up link, a delayed task
 * also raises the download event once.
 */
#include "app/setup.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "p2p/engine.h"
#include "shell/invocation.h"

namespace orvik::app {

asio::awaitable<void> forward_p2p_logs(std::shared_ptr<shell::ApplicationHandle> app,
                                       p2p::LogReceiver log_rx) {
  // A false result from receive() means the channel has ended, which ends the loop and the task.
  while (auto line = co_await log_rx.receive()) {
    app->emit("p2p-log", shell::json_string(*line));  // a failed emission drops the line
  }
}

asio::awaitable<void> auto_start_download(std::shared_ptr<shell::ApplicationHandle> app, std::string link) {
  // The timer runs on the coroutine's own executor, which is the program run time here.
  asio::steady_timer timer(co_await asio::this_coro::executor, AUTO_START_DELAY);
  co_await timer.async_wait(asio::use_awaitable);
  app->emit("auto-start-download", shell::json_string(link));
}

void setup_app(std::shared_ptr<shell::ApplicationHandle> app, asio::io_context& program_runtime,
               asio::any_io_executor node_executor, std::string initial_link) {
  // The forwarder gets its own copy because app is still needed for the auto-start task.
  auto forwarder_app = app;
  auto [log_tx, log_rx] = p2p::make_log_channel(p2p::LOG_CHANNEL_CAPACITY);
  asio::co_spawn(node_executor, p2p::engine_task(std::move(log_tx)), asio::detached);
  asio::co_spawn(program_runtime, forward_p2p_logs(std::move(forwarder_app), std::move(log_rx)),
                 asio::detached);
  if (!initial_link.empty()) {
    asio::co_spawn(program_runtime, auto_start_download(app, initial_link), asio::detached);
  }
}

}  // namespace orvik::app
