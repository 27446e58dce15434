#include "net/runtime/network_thread.h"

namespace orvik::net {

// A concurrency hint of 1 lets the io_context keep work posted from its own
// thread in a queue private to that thread, taking no lock and waking nobody.
NetworkThread::NetworkThread()
    : io_(1),
      guard_(asio::make_work_guard(io_)),
      queue_(&asio::use_service<RunQueue>(io_)),
      thread_([this] {
        queue_->bind_to_this_thread();
        io_.run();
      }) {}

NetworkThread::~NetworkThread() { stop(); }

void NetworkThread::stop() {
  guard_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvik::net
