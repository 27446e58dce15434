// A peer engine without a window, for tests and benchmarks, in the program's
// shape: engine_task on a network thread of its own, and a reader on a
// multi-threaded run time that prints every log line on standard output as
// "LOG <line>" (the engine prints its own peer-id line).
// Options: --reader-delay-ms N makes the log reader slow, so the channel fills;
// --threads N sets the run time's worker count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/allocator_tuning.h"
#include "net/runtime/network_thread.h"
#include "p2p/engine.h"
#include "p2p/log_channel.h"

namespace {

asio::awaitable<void> print_lines(orvik::p2p::LogReceiver log_rx, int delay_ms) {
  auto executor = co_await asio::this_coro::executor;
  while (auto line = co_await log_rx.receive()) {
    std::cout << "LOG " << *line << std::endl;
    if (delay_ms > 0) {
      asio::steady_timer timer(executor, std::chrono::milliseconds(delay_ms));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  std::cout << "LOG-CHANNEL-CLOSED" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  int delay_ms = 0;
  unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reader-delay-ms") == 0) delay_ms = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--threads") == 0) threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  orvik::app::tune_allocator_for_block_traffic();
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  auto [log_tx, log_rx] = orvik::p2p::make_log_channel(orvik::p2p::LOG_CHANNEL_CAPACITY);
  orvik::net::NetworkThread node;
  asio::co_spawn(node.executor(), orvik::p2p::engine_task(std::move(log_tx)), asio::detached);
  asio::co_spawn(io, print_lines(std::move(log_rx), delay_ms), asio::detached);
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& w : workers) w.join();
}
