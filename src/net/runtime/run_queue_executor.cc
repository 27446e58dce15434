#include "net/runtime/run_queue_executor.h"

#include <asio/post.hpp>

namespace orvik::net {

thread_local RunQueue* RunQueue::bound_ = nullptr;

void RunQueue::post_turn() {
  turn_posted_ = true;
  asio::post(io_, [this] { run_turn(); });
}

RunQueue::Outermost::~Outermost() {
  --queue->depth_;
  if (!queue->tasks_.empty() && !queue->turn_posted_) queue->post_turn();
}

void RunQueue::run_turn() {
  turn_posted_ = false;
  Outermost outermost{this};
  run_tasks();
}

void RunQueue::run_tasks() {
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
