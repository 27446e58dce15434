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
// Destroying the signal wakes its waiters. When the io_context itself is
// destroyed, waiters still pending are dropped unrun, as Asio drops its own
// pending operations (a waiter often owns, through its coroutine, the object
// that owns the signal: nothing else would ever free the pair).
#ifndef ORVIK_NET_RUNTIME_WAKE_SIGNAL_H_
#define ORVIK_NET_RUNTIME_WAKE_SIGNAL_H_

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include "net/runtime/as_tuple.h"

namespace orvik::net {

class WakeSignal;

// One per execution context: every live signal of the context, so that its
// shutdown can drop the waiters they hold.
class WakeSignalRegistry final : public asio::execution_context::service {
 public:
  using key_type = WakeSignalRegistry;
  static inline asio::execution_context::id id;

  explicit WakeSignalRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(WakeSignal* signal) {
    std::lock_guard lock(mutex_);
    signals_.insert(signal);
  }
  void remove(WakeSignal* signal) {
    std::lock_guard lock(mutex_);
    signals_.erase(signal);
  }
  bool shutting_down() const {
    std::lock_guard lock(mutex_);
    return shutting_down_;
  }

 private:
  void shutdown() override;

  mutable std::mutex mutex_;
  std::set<WakeSignal*> signals_;
  bool shutting_down_ = false;
};

class WakeSignal {
 public:
  // `executor` runs waiters whose handlers name no executor of their own.
  explicit WakeSignal(asio::any_io_executor executor)
      : executor_(std::move(executor)),
        registry_(&asio::use_service<WakeSignalRegistry>(asio::query(executor_, asio::execution::context))) {
    registry_->add(this);
  }
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  ~WakeSignal() {
    registry_->remove(this);
    if (registry_->shutting_down()) {
      drop_all();
    } else {
      complete_all(asio::error::operation_aborted);
    }
  }

  // Completes with no error after notify(), operation_aborted when cancelled.
  template <typename Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) { add(std::move(handler)); }, token);
  }

  asio::awaitable<void> wait() { co_await async_wait(kAsTuple); }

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

  friend class WakeSignalRegistry;

  // The waiters, taken out unrun (their handlers are destroyed by the caller).
  std::vector<std::shared_ptr<Waiter>> take_waiters() {
    std::vector<std::shared_ptr<Waiter>> taken;
    taken.swap(waiters_);
    return taken;
  }
  void drop_all() { take_waiters(); }

  void complete_all(std::error_code ec) {
    std::vector<std::shared_ptr<Waiter>> waking;
    waking.swap(waiters_);
    for (auto& w : waking) {
      if (!w->done) w->complete(ec);
    }
  }

  asio::any_io_executor executor_;
  WakeSignalRegistry* registry_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

inline void WakeSignalRegistry::shutdown() {
  // Take every pending waiter first, then destroy them with the lock released:
  // destroying one may destroy signals, which leave the registry.
  std::vector<std::shared_ptr<WakeSignal::Waiter>> dropped;
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    for (WakeSignal* signal : signals_) {
      auto taken = signal->take_waiters();
      dropped.insert(dropped.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }
  }
  dropped.clear();
}

}  // namespace orvik::net

#endif  // ORVIK_NET_RUNTIME_WAKE_SIGNAL_H_
