// serial_executor(): an executor on which the tasks given to it run one at a
// time, for a connection or a listener: a new strand of `executor`, or
// `executor` itself when that is a network thread's (run_queue_executor.h),
// where everything runs on one thread anyway and a strand would only add a
// hand-off to every completion.
#ifndef ORVIK_NET_RUNTIME_SERIAL_EXECUTOR_H_
#define ORVIK_NET_RUNTIME_SERIAL_EXECUTOR_H_

#include <typeinfo>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "net/runtime/run_queue_executor.h"

namespace orvik::net {

inline asio::any_io_executor serial_executor(const asio::any_io_executor& executor) {
  // By type: this Asio's target<T>() casts without checking the type.
  if (executor.target_type() == typeid(RunQueueExecutor)) return executor;
  return asio::make_strand(executor);
}

}  // namespace orvik::net

#endif  // ORVIK_NET_RUNTIME_SERIAL_EXECUTOR_H_
