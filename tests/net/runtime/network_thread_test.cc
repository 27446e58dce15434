/*
 * Tests NetworkThread in two ways. Work posted to its io() from several threads runs on one thread
 * that is not the caller's, with each poster's items in posting order. A coroutine suspended on a
 * timer when stop() is called is never resumed, and its frame is destroyed only when the node goes
 * out of scope.
 */
#include "net/runtime/network_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace orvik::net {
namespace {

using namespace std::chrono_literals;

TEST(NetworkThread, WorkPostedFromAnyThreadRunsOnTheNetworkThreadInOrder) {
  NetworkThread node;
  constexpr int kPosters = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<int>> seen(kPosters);  // touched only on the network thread
  // Like seen, written only by the handlers and read only after the drain marker has run.
  std::set<std::thread::id> ran_on;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        asio::post(node.io(), [&, p, i] {
          seen[p].push_back(i);
          ran_on.insert(std::this_thread::get_id());
        });
      }
    });
  }
  // Joining first queues every item before the marker, so once the marker has run all items are
  // expected to have run.
  for (auto& t : posters) t.join();
  std::promise<void> drained;
  asio::post(node.io(), [&] { drained.set_value(); });
  ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
  const std::thread::id network_thread = node.thread_id();
  node.stop();
  EXPECT_NE(network_thread, std::this_thread::get_id());
  EXPECT_EQ(ran_on, std::set<std::thread::id>{network_thread});
  for (const auto& one : seen) {
    ASSERT_EQ(one.size(), static_cast<std::size_t>(kEach));
    // For example, each poster's vector must read exactly 0, 1, ..., 1999.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(one[i], i);
  }
}

// The program stops the node while its tasks wait on sockets and timers: they
// are destroyed, not resumed, and the thread is gone afterwards.
TEST(NetworkThread, StopDestroysSuspendedTasksWithoutResumingThem) {
  // Its destructor shows when the coroutine frame that holds it is destroyed.
  struct Flag {
    std::atomic<bool>* destroyed;
    ~Flag() { destroyed->store(true); }
  };
  std::atomic<bool> started{false}, resumed{false}, destroyed{false};
  {
    NetworkThread node;
    asio::co_spawn(
        node.io(),
        [&]() -> asio::awaitable<void> {
          Flag flag{&destroyed};
          started = true;
          // One hour, so the wait cannot end during the test; resumed becomes true only if the
          // coroutine is resumed.
          asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
          co_await timer.async_wait(asio::use_awaitable);
          resumed = true;
        },
        asio::detached);
    while (!started) std::this_thread::sleep_for(1ms);
    node.stop();
    node.stop();  // twice is harmless
    EXPECT_FALSE(destroyed);  // still owned by the io_context until it goes
  }
  // Leaving the scope destroys the node, and with it the suspended frame, which runs Flag's
  // destructor.
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace orvik::net
