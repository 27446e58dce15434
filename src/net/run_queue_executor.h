// RunQueueExecutor: the executor of a network thread (network_thread.h). An
// io_context polls its sockets once for every handler it takes from its
// queue, so on a thread of its own a chain of hand-offs (socket -> session ->
// stream -> swarm -> behaviour and back) costs a poll per hop. Work this
// executor is given on its own thread goes instead to a run queue of its own,
// which the thread empties in one turn of the io_context (at most
// kTasksPerTurn tasks, so sockets and timers still get their turn).
//
// Semantics as the io_context's own executor: dispatch (blocking.possibly)
// runs at once when called on the network thread; post and defer
// (blocking.never) never run inline; from other threads work is posted to the
// io_context. The queue belongs to the io_context (a service of it): work
// still queued when the io_context goes is destroyed unrun, before the
// io_context's other services go. Only the thread bound with
// bind_to_this_thread() uses the queue.
#ifndef ORVIK_NET_RUN_QUEUE_EXECUTOR_H_
#define ORVIK_NET_RUN_QUEUE_EXECUTOR_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>

namespace orvik::net {

class RunQueue final : public asio::execution_context::service {
 public:
  using key_type = RunQueue;
  static inline asio::execution_context::id id;
  static constexpr std::size_t kTasksPerTurn = 256;

  explicit RunQueue(asio::io_context& io) : asio::execution_context::service(io), io_(io) {}

  asio::io_context& io() const { return io_; }
  // Makes the calling thread the one whose work goes to this queue.
  void bind_to_this_thread() { bound_ = this; }
  bool on_its_thread() const { return bound_ == this; }

  template <typename F>
  void push(F&& f) {
    tasks_.push_back(std::make_unique<TaskOf<std::decay_t<F>>>(std::forward<F>(f)));
    if (!turn_posted_) post_turn();
  }

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct TaskOf final : Task {
    explicit TaskOf(F&& f) : f(std::move(f)) {}
    explicit TaskOf(const F& f) : f(f) {}
    void run() override { std::move(f)(); }
    F f;
  };

  void shutdown() override;
  void post_turn();
  void run_turn();

  static thread_local RunQueue* bound_;
  asio::io_context& io_;
  std::deque<std::unique_ptr<Task>> tasks_;
  bool turn_posted_ = false;
};

class RunQueueExecutor {
 public:
  explicit RunQueueExecutor(RunQueue& queue, bool never_inline = false) noexcept
      : queue_(&queue), never_inline_(never_inline) {}

  template <typename F>
  void execute(F&& f) const {
    if (queue_->on_its_thread()) {
      if (never_inline_) {
        queue_->push(std::forward<F>(f));
      } else {
        std::decay_t<F> local(std::forward<F>(f));
        std::move(local)();
      }
      return;
    }
    asio::execution::execute(asio::require(queue_->io().get_executor(), asio::execution::blocking.never),
                             std::forward<F>(f));
  }

  asio::io_context& query(asio::execution::context_t) const noexcept { return queue_->io(); }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return never_inline_ ? asio::execution::blocking_t(asio::execution::blocking.never)
                         : asio::execution::blocking_t(asio::execution::blocking.possibly);
  }
  RunQueueExecutor require(asio::execution::blocking_t::never_t) const noexcept {
    return RunQueueExecutor(*queue_, true);
  }
  RunQueueExecutor require(asio::execution::blocking_t::possibly_t) const noexcept {
    return RunQueueExecutor(*queue_, false);
  }

  bool running_in_this_thread() const noexcept { return queue_->on_its_thread(); }

  friend bool operator==(const RunQueueExecutor& a, const RunQueueExecutor& b) noexcept {
    return a.queue_ == b.queue_ && a.never_inline_ == b.never_inline_;
  }
  friend bool operator!=(const RunQueueExecutor& a, const RunQueueExecutor& b) noexcept { return !(a == b); }

 private:
  RunQueue* queue_;
  bool never_inline_;
};

}  // namespace orvik::net

#endif  // ORVIK_NET_RUN_QUEUE_EXECUTOR_H_
