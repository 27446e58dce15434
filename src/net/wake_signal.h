// WakeSignal: a condition variable for coroutines on one strand (or one
// single-threaded context). wait() returns after the next notify(), or at once
// when the waiting coroutine is cancelled (a deadline around it ran out);
// waiters re-check their condition either way. A waiter keeps its io_context
// busy while it waits, as a pending timer would.
// notify() never runs a waiter inline: each is posted to its own executor. A
// waiter on the notifier's strand is thus queued on that strand alone, with
// no trip through the io_context's shared queue and no wake-up of another
// thread (which a cancelled timer costs on every notify).
// Not thread-safe: construct, wait, notify and destroy on the owning strand.
// Destroying the signal wakes its waiters.
#ifndef ORVIK_NET_WAKE_SIGNAL_H_
#define ORVIK_NET_WAKE_SIGNAL_H_

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace orvik::net {

class WakeSignal {
 public:
  // `executor` runs waiters whose handlers name no executor of their own.
  explicit WakeSignal(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  ~WakeSignal() { complete_all(asio::error::operation_aborted); }

  // Completes with no error after notify(), operation_aborted when cancelled.
  template <typename Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) { add(std::move(handler)); }, token);
  }

  asio::awaitable<void> wait() { co_await async_wait(asio::experimental::as_tuple(asio::use_awaitable)); }

  void notify() { complete_all({}); }

  bool has_waiters() const {
    return std::any_of(waiters_.begin(), waiters_.end(), [](const auto& w) { return !w->done; });
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(std::error_code ec) = 0;
    bool done = false;
  };

  template <typename Handler>
  struct HandlerWaiter final : Waiter {
    HandlerWaiter(Handler h, const asio::any_io_executor& fallback)
        : handler(std::move(h)),
          work(asio::prefer(asio::get_associated_executor(handler, fallback), asio::execution::outstanding_work.tracked)) {}
    void complete(std::error_code ec) override {
      done = true;
      asio::any_io_executor target = std::move(work);
      asio::post(target, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
    }
    Handler handler;
    asio::any_io_executor work;
  };

  // Installed in the waiter's cancellation slot: completes it early.
  struct CancelWaiter {
    std::weak_ptr<Waiter> waiter;
    void operator()(asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      if (auto w = waiter.lock(); w && !w->done) w->complete(asio::error::operation_aborted);
    }
  };

  template <typename Handler>
  void add(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<HandlerWaiter<Handler>>(std::move(handler), executor_);
    if (slot.is_connected()) slot.template emplace<CancelWaiter>(CancelWaiter{waiter});
    std::erase_if(waiters_, [](const std::shared_ptr<Waiter>& w) { return w->done; });
    waiters_.push_back(std::move(waiter));
  }

  void complete_all(std::error_code ec) {
    std::vector<std::shared_ptr<Waiter>> waking;
    waking.swap(waiters_);
    for (auto& w : waking) {
      if (!w->done) w->complete(ec);
    }
  }

  asio::any_io_executor executor_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace orvik::net

#endif  // ORVIK_NET_WAKE_SIGNAL_H_
