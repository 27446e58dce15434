// ProgramRuntime: the program run time, built first in main: a multi-threaded
// io_context kept alive by a work guard and run by one worker per hardware
// thread (the set-up step's tasks run there), and, beside it, the peer node's
// network thread (net::NetworkThread), on which the engine and all of its
// connections run. Not the shell run time (shell/shell_runtime.h), which the
// shell keeps for page commands and never shares. The constructor throws
// std::system_error when a thread cannot be started; the destructor stops the
// node first, then stops and joins the workers.
#ifndef ORVIK_APP_PROGRAM_RUNTIME_H_
#define ORVIK_APP_PROGRAM_RUNTIME_H_

#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "p2p/node_thread.h"

namespace orvik::app {

class ProgramRuntime {
 public:
  explicit ProgramRuntime(unsigned workers = std::thread::hardware_concurrency());
  ~ProgramRuntime();
  ProgramRuntime(const ProgramRuntime&) = delete;
  ProgramRuntime& operator=(const ProgramRuntime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor node_executor() { return node_->executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
  std::optional<p2p::NodeThread> node_;
};

}  // namespace orvik::app

#endif  // ORVIK_APP_PROGRAM_RUNTIME_H_
