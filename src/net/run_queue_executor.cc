#include "net/run_queue_executor.h"

#include <asio/post.hpp>

namespace orvik::net {

thread_local RunQueue* RunQueue::bound_ = nullptr;

void RunQueue::post_turn() {
  turn_posted_ = true;
  asio::post(io_, [this] { run_turn(); });
}

void RunQueue::run_turn() {
  // Re-posts itself for what is left, also when a task throws out of run().
  struct Finish {
    RunQueue* queue;
    ~Finish() {
      queue->turn_posted_ = false;
      if (!queue->tasks_.empty()) queue->post_turn();
    }
  } finish{this};
  for (std::size_t n = 0; n < kTasksPerTurn && !tasks_.empty(); ++n) {
    std::unique_ptr<Task> task = std::move(tasks_.front());
    tasks_.pop_front();
    task->run();
  }
}

void RunQueue::shutdown() {
  // Destroying a task may queue others (a coroutine's frame closing what it
  // owned); they go too.
  while (!tasks_.empty()) {
    std::deque<std::unique_ptr<Task>> dropped;
    dropped.swap(tasks_);
  }
}

}  // namespace orvik::net
