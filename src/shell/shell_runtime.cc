#include "shell/shell_runtime.h"

#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace orvik::shell {

namespace {

struct ShellRuntime {
  ShellRuntime() : guard(asio::make_work_guard(io)) {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    for (unsigned i = 0; i < n; ++i) {
      std::thread([this] { io.run(); }).detach();
    }
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
};

}  // namespace

asio::io_context& shell_runtime() {
  // Never destroyed: its workers run detached until the process ends.
  static ShellRuntime* runtime = new ShellRuntime();
  return runtime->io;
}

}  // namespace orvik::shell
