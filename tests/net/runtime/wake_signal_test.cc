// The coroutine wake-up signal: who wakes, when, and with what.
#include "net/runtime/wake_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "net/runtime/deadline.h"

namespace orvik::net {
namespace {

using namespace std::chrono_literals;

// A coroutine that waits once and records how the wait ended.
asio::awaitable<void> wait_once(WakeSignal& signal, std::vector<std::error_code>& ends) {
  auto [ec] = co_await signal.async_wait(kAsTuple);
  ends.push_back(ec);
}

// Runs what is ready now (a context that ran out of work must be restarted).
void run_ready(asio::io_context& io) {
  io.restart();
  io.poll();
}

TEST(WakeSignal, NotifyWakesEveryWaiterOfThatMomentAndNeverInline) {
  asio::io_context io;
  WakeSignal signal(io.get_executor());
  std::vector<std::error_code> ends;
  for (int i = 0; i < 3; ++i) asio::co_spawn(io, wait_once(signal, ends), asio::detached);
  run_ready(io);
  ASSERT_TRUE(signal.has_waiters());
  EXPECT_TRUE(ends.empty());

  signal.notify();
  EXPECT_TRUE(ends.empty()) << "a waiter ran inside notify()";
  run_ready(io);
  ASSERT_EQ(ends.size(), 3u);
  for (auto ec : ends) EXPECT_FALSE(ec);

  // A notify with nobody waiting is not remembered for a later waiter.
  signal.notify();
  asio::co_spawn(io, wait_once(signal, ends), asio::detached);
  run_ready(io);
  EXPECT_EQ(ends.size(), 3u);
  EXPECT_TRUE(signal.has_waiters());
  signal.notify();
  run_ready(io);
  EXPECT_EQ(ends.size(), 4u);
}

TEST(WakeSignal, AWaiterKeepsItsContextRunningUntilWoken) {
  asio::io_context io;
  WakeSignal signal(io.get_executor());
  std::vector<std::error_code> ends;
  asio::co_spawn(io, wait_once(signal, ends), asio::detached);
  asio::steady_timer later(io, 50ms);
  later.async_wait([&](std::error_code) { signal.notify(); });
  io.run();  // would return at once, leaving the waiter behind, if waiting were not work
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_FALSE(ends[0]);
}

TEST(WakeSignal, CancellingTheWaiterOrDestroyingTheSignalEndsTheWaitAsAborted) {
  asio::io_context io;
  {
    // A deadline around the wait cancels it; the signal stays usable.
    WakeSignal signal(io.get_executor());
    std::optional<bool> finished;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto outcome = co_await with_deadline(
          [&]() -> asio::awaitable<bool> {
            co_await signal.wait();
            co_return true;
          }(),
          20ms);
      finished = outcome.has_value();
    }, asio::detached);
    io.run();
    ASSERT_TRUE(finished.has_value());
    EXPECT_FALSE(*finished) << "the deadline should have won";
    EXPECT_FALSE(signal.has_waiters());
    std::vector<std::error_code> ends;
    asio::co_spawn(io, wait_once(signal, ends), asio::detached);
    run_ready(io);
    signal.notify();
    run_ready(io);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0]);
  }
  {
    std::vector<std::error_code> ends;
    auto signal = std::make_unique<WakeSignal>(io.get_executor());
    asio::co_spawn(io, wait_once(*signal, ends), asio::detached);
    run_ready(io);
    signal.reset();
    run_ready(io);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], asio::error::operation_aborted);
  }
}

// A waiter whose coroutine owns the signal's owner (a session waiting on its
// own signal, say) is freed with its io_context, as a pending timer wait is.
TEST(WakeSignal, PendingWaitersDieWithTheirContext) {
  struct Owner {
    explicit Owner(asio::any_io_executor ex) : signal(std::move(ex)) {}
    WakeSignal signal;
  };
  std::weak_ptr<Owner> watch;
  {
    asio::io_context io;
    auto owner = std::make_shared<Owner>(io.get_executor());
    watch = owner;
    asio::co_spawn(io, [owner]() -> asio::awaitable<void> { co_await owner->signal.wait(); }, asio::detached);
    owner.reset();
    io.poll();
    ASSERT_FALSE(watch.expired()) << "the waiting coroutine should keep its owner";
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace orvik::net
