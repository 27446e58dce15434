// take_front: the test handlers' and behaviours' poll() idiom — the oldest
// queued action, or nothing when the queue is empty.
#ifndef ORVIK_TESTS_SUPPORT_TAKE_FRONT_H_
#define ORVIK_TESTS_SUPPORT_TAKE_FRONT_H_

#include <deque>
#include <optional>
#include <utility>

namespace orvik {

template <typename T>
std::optional<T> take_front(std::deque<T>& queue) {
  if (queue.empty()) return std::nullopt;
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

}  // namespace orvik

#endif  // ORVIK_TESTS_SUPPORT_TAKE_FRONT_H_
