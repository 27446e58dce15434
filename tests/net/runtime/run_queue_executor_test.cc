#include "net/runtime/run_queue_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "net/runtime/network_thread.h"
#include "net/runtime/serial_executor.h"

namespace orvik::net {
namespace {

using namespace std::chrono_literals;

// Runs `body` on the network thread and waits for it.
template <typename Body>
void on_network_thread(NetworkThread& node, Body body) {
  std::promise<void> done;
  asio::post(node.executor(), [&] {
    body();
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(RunQueueExecutor, DispatchRunsAtOncePostAndDeferWaitTheirTurnInOrder) {
  NetworkThread node;
  std::vector<std::string> order;  // touched only on the network thread
  std::promise<void> finished;
  on_network_thread(node, [&] {
    auto ex = node.executor();
    asio::post(ex, [&] { order.push_back("post 1"); });
    asio::dispatch(ex, [&] { order.push_back("dispatch"); });
    asio::defer(ex, [&] { order.push_back("defer"); });
    asio::post(ex, [&] {
      order.push_back("post 2");
      finished.set_value();
    });
    order.push_back("caller returns");
  });
  ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  node.stop();
  EXPECT_EQ(order, (std::vector<std::string>{"dispatch", "caller returns", "post 1", "defer", "post 2"}));
}

// Hand-offs that never end must not keep sockets and timers from their turn.
TEST(RunQueueExecutor, AnEndlessChainOfHandOffsLeavesTimersTheirTurn) {
  NetworkThread node;
  auto ex = node.executor();
  std::atomic<long> hops{0};
  bool timer_fired = false;  // network thread only
  std::promise<long> ended;
  asio::steady_timer timer(ex, 1ms);
  struct Chain {
    asio::any_io_executor ex;
    std::atomic<long>* hops;
    bool* stop;
    std::promise<long>* ended;
    void operator()() const {
      ++*hops;
      if (*stop) return ended->set_value(hops->load());
      asio::post(ex, *this);
    }
  };
  on_network_thread(node, [&] {
    timer.async_wait([&](std::error_code) { timer_fired = true; });
    asio::post(ex, Chain{ex, &hops, &timer_fired, &ended});
  });
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the timer never ran; hops: " << hops.load();
  EXPECT_GT(result.get(), 1);
}

// Work still queued when the node stops is destroyed, unrun, while the
// io_context's services still stand (it may own sockets and timers).
TEST(RunQueueExecutor, QueuedWorkIsDestroyedUnrunWhileTheTimersServiceStands) {
  std::atomic<bool> ran{false};
  std::atomic<std::size_t> ahead_ran{0};
  std::weak_ptr<asio::steady_timer> left;
  {
    NetworkThread node;
    std::promise<void> queued;
    std::promise<void> release;
    auto released = release.get_future();
    asio::post(node.executor(), [&] {
      auto timer = std::make_shared<asio::steady_timer>(node.executor(), 1h);
      timer->async_wait([](std::error_code) {});
      left = timer;
      // What this handler queues runs right after it, one turn's worth; the
      // rest waits for a turn of the io_context, which is stopped by then.
      for (std::size_t i = 0; i < RunQueue::kTasksPerTurn; ++i) asio::post(node.executor(), [&] { ++ahead_ran; });
      asio::post(node.executor(), [&ran, timer] { ran = true; });
      queued.set_value();
      released.wait();
    });
    ASSERT_EQ(queued.get_future().wait_for(10s), std::future_status::ready);
    node.io().stop();
    release.set_value();
    node.stop();
    EXPECT_FALSE(left.expired());
  }
  EXPECT_EQ(ahead_ran, RunQueue::kTasksPerTurn);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(left.expired());
}

TEST(SerialExecutor, AStrandOnAThreadPoolTheExecutorItselfOnANetworkThread) {
  asio::io_context pool;
  NetworkThread node;
  struct Case {
    const char* name;
    asio::any_io_executor given;
    const std::type_info& expected;
  };
  const Case cases[] = {
      {"thread pool", pool.get_executor(), typeid(asio::strand<asio::any_io_executor>)},
      {"network thread", node.executor(), typeid(RunQueueExecutor)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto serial = serial_executor(c.given);
    EXPECT_EQ(serial.target_type(), c.expected);
  }
  EXPECT_EQ(serial_executor(node.executor()), node.executor());
  EXPECT_NE(serial_executor(pool.get_executor()), serial_executor(pool.get_executor()));  // a new strand each
}

}  // namespace
}  // namespace orvik::net
