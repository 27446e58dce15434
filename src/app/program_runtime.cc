/*
 * Starts the workers first and then the node. If either step fails, the workers already started
 * are stopped and joined before the exception is rethrown.
 */
#include "app/program_runtime.h"

namespace orvik::app {

ProgramRuntime::ProgramRuntime(unsigned workers) : guard_(asio::make_work_guard(io_)) {
  // hardware_concurrency may report zero, so zero becomes one worker.
  if (workers == 0) workers = 1;
  try {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
    node_.emplace();
  } catch (...) {
    // The work guard keeps run() from returning, so stop() is what lets the joins below finish.
    io_.stop();
    for (auto& t : workers_) t.join();
    throw;
  }
}

ProgramRuntime::~ProgramRuntime() {
  node_.reset();
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
}

}  // namespace orvik::app
