// NodeThread: the thread the peer node runs on, beside the program's run time.
// The engine task is spawned on executor(); the swarm, its connections and
// discovery then all run on that one thread. The constructor throws
// std::system_error when the thread cannot be started; the destructor stops
// the thread and joins it, destroying whatever is still queued there.
#ifndef ORVIK_P2P_NODE_THREAD_H_
#define ORVIK_P2P_NODE_THREAD_H_

#include <asio/any_io_executor.hpp>

#include "net/runtime/network_thread.h"

namespace orvik::p2p {

class NodeThread {
 public:
  NodeThread() = default;
  NodeThread(const NodeThread&) = delete;
  NodeThread& operator=(const NodeThread&) = delete;

  asio::any_io_executor executor() { return thread_.executor(); }

 private:
  net::NetworkThread thread_;
};

}  // namespace orvik::p2p

#endif  // ORVIK_P2P_NODE_THREAD_H_
