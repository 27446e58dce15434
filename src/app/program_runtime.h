// ProgramRuntime: the program's multi-threaded Asio run time, built first in
// main: an io_context kept alive by a work guard and run by one worker thread
// per hardware thread. The constructor throws std::system_error when a worker
// cannot be started; the destructor stops and joins the workers.
#ifndef ORVIK_APP_PROGRAM_RUNTIME_H_
#define ORVIK_APP_PROGRAM_RUNTIME_H_

#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace orvik::app {

class ProgramRuntime {
 public:
  explicit ProgramRuntime(unsigned workers = std::thread::hardware_concurrency());
  ~ProgramRuntime();
  ProgramRuntime(const ProgramRuntime&) = delete;
  ProgramRuntime& operator=(const ProgramRuntime&) = delete;

  asio::io_context& io() { return io_; }
  std::size_t worker_count() const { return workers_.size(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

}  // namespace orvik::app

#endif  // ORVIK_APP_PROGRAM_RUNTIME_H_
