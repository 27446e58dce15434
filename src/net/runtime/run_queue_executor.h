// RunQueueExecutor: the executor of a network thread (network_thread.h). An
// io_context polls its sockets before every handler it takes from its queue
// once other handlers wait, so on a thread of its own a chain of hand-offs
// (socket -> session -> stream -> swarm -> behaviour and back) costs a poll
// per hop. Work this executor is given on its own thread goes instead to a run
// queue of its own, which the thread empties without polling in between: right
// after the socket or timer completion that queued it, or else in a turn of
// the io_context (at most kTasksPerTurn tasks, so sockets and timers still get
// their turn).
//
// Semantics as the io_context's own executor: dispatch (blocking.possibly)
// runs at once when called on the network thread; post and defer
// (blocking.never) never run before their caller returns; from other threads
// work is posted to the io_context. The queue belongs to the io_context (a
// service of it): work still queued when the io_context goes is destroyed
// unrun, before the io_context's other services go. Only the thread bound
// with bind_to_this_thread() uses the queue.
#ifndef ORVIK_NET_RUNTIME_RUN_QUEUE_EXECUTOR_H_
#define ORVIK_NET_RUNTIME_RUN_QUEUE_EXECUTOR_H_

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
    if (!turn_posted_ && depth_ == 0) post_turn();
  }

  // Runs `f` now (on the network thread). Called straight from the
  // io_context (a completion, or work posted from another thread), it then
  // runs what `f` queued, as a turn would; nested, it only runs `f`.
  template <typename F>
  void run_now(F&& f) {
    if (depth_ > 0) {
      std::forward<F>(f)();
      return;
    }
    Outermost outermost{this};
    std::forward<F>(f)();
    run_tasks();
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

  // Marks the outermost call from the io_context; on the way out (also when
  // a task throws) it posts a turn for whatever is left.
  struct Outermost {
    explicit Outermost(RunQueue* q) : queue(q) { ++queue->depth_; }
    ~Outermost();
    RunQueue* queue;
  };

  void shutdown() override;
  void post_turn();
  void run_turn();
  void run_tasks();  // up to kTasksPerTurn

  static thread_local RunQueue* bound_;
  asio::io_context& io_;
  std::deque<std::unique_ptr<Task>> tasks_;
  bool turn_posted_ = false;
  int depth_ = 0;  // calls of ours on the network thread's stack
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
        queue_->run_now(std::move(local));
      }
      return;
    }
    asio::execution::execute(asio::require(queue_->io().get_executor(), asio::execution::blocking.never),
                             [queue = queue_, local = std::decay_t<F>(std::forward<F>(f))]() mutable {
                               queue->run_now(std::move(local));
                             });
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

#endif  // ORVIK_NET_RUNTIME_RUN_QUEUE_EXECUTOR_H_
