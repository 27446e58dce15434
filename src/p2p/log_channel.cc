/*
 * Implements the log channel as one mutex-guarded state object shared by every sender and the
 * receiver. start_send and start_receive take callbacks instead of suspending: each either
 * completes at once or parks its callback, in waiting_senders_ or receiver_, for the opposite side
 * to fire later. A Token counts live senders so that the receiver learns when the channel has
 * ended. The async_initiate wrappers turn these callbacks into awaitables whose completions are
 * posted to the awaiting coroutine's executor. Every callback runs after the lock is released.
 */
#include "p2p/log_channel.h"

#include <deque>
#include <functional>
#include <mutex>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace orvik::p2p {

class LogChannelState {
 public:
  using Receive = std::function<void(std::optional<std::string>)>;
  using Sent = std::function<void(bool)>;

  explicit LogChannelState(std::size_t capacity) : capacity_(capacity) {}

  // Checks run in a fixed order: a closed receiver fails the send, a parked receiver takes the
  // line directly, then the queue takes it if there is room, and only when the queue is full is
  // the sender parked.
  void start_send(std::string line, Sent done) {
    std::unique_lock lock(mutex_);
    if (!receiver_alive_) {
      lock.unlock();
      done(false);
      return;
    }
    if (receiver_) {  // the receiver waits, so the queue is empty
      Receive r = std::move(receiver_);
      receiver_ = nullptr;
      lock.unlock();
      r(std::move(line));
      done(true);
      return;
    }
    if (queue_.size() < capacity_) {
      queue_.push_back(std::move(line));
      lock.unlock();
      done(true);
      return;
    }
    // The lock is released by unique_lock's destructor; done is not called, so the sending
    // coroutine stays suspended until a receive frees a slot or the receiver closes.
    waiting_senders_.emplace_back(std::move(line), std::move(done));
  }

  void start_receive(Receive r) {
    std::unique_lock lock(mutex_);
    if (!queue_.empty()) {
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      Sent unblocked;
      // Popping one line frees one slot, which goes at once to the oldest parked sender; its line
      // joins the queue tail, keeping order. E.g. capacity 2, queue [a,b], c parked: receive
      // yields a, the queue becomes [b,c] and c's send completes true.
      if (!waiting_senders_.empty()) {
        queue_.push_back(std::move(waiting_senders_.front().first));
        unblocked = std::move(waiting_senders_.front().second);
        waiting_senders_.pop_front();
      }
      lock.unlock();
      if (unblocked) unblocked(true);
      r(std::move(line));
      return;
    }
    // An empty queue with no senders left means the channel has ended; while senders remain, the
    // receiver parks in receiver_, which holds a single callback.
    if (senders_ == 0) {
      lock.unlock();
      r(std::nullopt);
      return;
    }
    receiver_ = std::move(r);
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  // When the last sender goes while the receiver is parked, the receiver is woken with nullopt;
  // the queue is empty then, because a receiver parks only on an empty queue and later sends go
  // straight to it.
  void remove_sender() {
    std::unique_lock lock(mutex_);
    if (--senders_ > 0 || !receiver_) return;
    Receive r = std::move(receiver_);
    receiver_ = nullptr;
    lock.unlock();
    r(std::nullopt);
  }

  // Later sends fail at once; parked senders are moved out under the lock and completed with false
  // outside it.
  void close_receiver() {
    std::unique_lock lock(mutex_);
    receiver_alive_ = false;
    queue_.clear();
    auto waiting = std::move(waiting_senders_);
    waiting_senders_.clear();
    lock.unlock();
    for (auto& [line, done] : waiting) done(false);
  }

 private:
  std::mutex mutex_;
  const std::size_t capacity_;
  std::deque<std::string> queue_;
  std::deque<std::pair<std::string, Sent>> waiting_senders_;
  Receive receiver_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

// One per channel; the last LogSender copy to go releases it, ending the
// channel for the receiver.
struct LogSender::Token {
  // LogSender copies share one Token, so the channel counts one sender per Token, not per copy.
  explicit Token(std::shared_ptr<LogChannelState> s) : state(std::move(s)) { state->add_sender(); }
  ~Token() { state->remove_sender(); }
  std::shared_ptr<LogChannelState> state;
};

namespace {

// Wraps a completion handler so it can be stored in a std::function and always
// runs on the handler's own executor.
template <typename Handler, typename... Args>
std::function<void(Args...)> posting(Handler handler) {
  // The shared_ptr lets a move-only completion handler live in a copyable std::function, and post
  // makes it run on its own executor rather than inline inside start_send or start_receive.
  auto ex = asio::get_associated_executor(handler);
  auto shared = std::make_shared<Handler>(std::move(handler));
  return [ex, shared](Args... args) {
    asio::post(ex, [shared, args...]() mutable { std::move(*shared)(std::move(args)...); });
  };
}

struct SendInitiation {
  std::shared_ptr<LogChannelState> state;
  template <typename Handler>
  void operator()(Handler handler, std::string line) const {
    state->start_send(std::move(line), posting<Handler, bool>(std::move(handler)));
  }
};

struct ReceiveInitiation {
  std::shared_ptr<LogChannelState> state;
  template <typename Handler>
  void operator()(Handler handler) const {
    state->start_receive(posting<Handler, std::optional<std::string>>(std::move(handler)));
  }
};

}  // namespace

// Neither call is a coroutine itself: the returned awaitable holds the channel
// state, so the LogSender or LogReceiver may go before it is awaited.
asio::awaitable<bool> LogSender::send(std::string line) const {
  // async_initiate runs SendInitiation with the coroutine's completion handler, and the initiation
  // keeps its own reference to the state.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      SendInitiation{token_->state}, asio::use_awaitable, std::move(line));
}

// A moved-from receiver has a null state_ and closes nothing.
LogReceiver::~LogReceiver() {
  if (state_) state_->close_receiver();
}

asio::awaitable<std::optional<std::string>> LogReceiver::receive() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<std::string>)>(
      ReceiveInitiation{state_}, asio::use_awaitable);
}

// The Token built here registers the single initial sender; the receiver shares the same state.
std::pair<LogSender, LogReceiver> make_log_channel(std::size_t capacity) {
  auto state = std::make_shared<LogChannelState>(capacity);
  LogSender sender;
  sender.token_ = std::make_shared<LogSender::Token>(state);
  return {std::move(sender), LogReceiver(state)};
}

}  // namespace orvik::p2p
