// NetworkThread: the run time of one peer node: an io_context told it has a
// single thread, kept alive by a work guard and run by a thread of its own.
// A node whose swarm, connections and behaviours all run on executor() hands
// work from one to the next on that thread without waking others, and without
// polling its sockets between hand-offs (run_queue_executor.h); other threads
// may still post to it (the io_context locks for them).
//
// The constructor throws std::system_error when the thread cannot be started.
// stop() (the destructor calls it) stops the io_context and joins the thread;
// whatever is still queued or suspended there is destroyed with the
// io_context, on the thread that destroys this object.
#ifndef ORVIK_NET_RUNTIME_NETWORK_THREAD_H_
#define ORVIK_NET_RUNTIME_NETWORK_THREAD_H_

#include <thread>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "net/runtime/run_queue_executor.h"

namespace orvik::net {

class NetworkThread {
 public:
  NetworkThread();
  ~NetworkThread();
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  asio::io_context& io() { return io_; }
  // Work given to this executor on the network thread runs from the thread's
  // run queue; io() itself is there for what needs the io_context.
  asio::any_io_executor executor() { return RunQueueExecutor(*queue_); }
  std::thread::id thread_id() const { return thread_.get_id(); }  // none once stopped

  // Idempotent; must not be called from the network thread itself.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  RunQueue* queue_;
  std::thread thread_;
};

}  // namespace orvik::net

#endif  // ORVIK_NET_RUNTIME_NETWORK_THREAD_H_
