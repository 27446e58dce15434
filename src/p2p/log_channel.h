// LogChannel: a bounded first-in-first-out queue of log lines between the peer
// engine (senders) and the log forwarder (one receiver). send() waits while the
// queue is full and drops the line once the receiver is gone; receive() waits
// while it is empty and gives nothing once every sender is gone and the queue
// is drained. Senders and the receiver may live on any threads; completions
// run on the awaiting coroutine's executor.
#ifndef ORVIK_P2P_LOG_CHANNEL_H_
#define ORVIK_P2P_LOG_CHANNEL_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

namespace orvik::p2p {

inline constexpr std::size_t LOG_CHANNEL_CAPACITY = 100;

class LogChannelState;

class LogSender {
 public:
  // True when the line was queued; false when the receiver is gone.
  asio::awaitable<bool> send(std::string line) const;

 private:
  friend std::pair<LogSender, class LogReceiver> make_log_channel(std::size_t);
  struct Token;
  std::shared_ptr<Token> token_;
};

class LogReceiver {
 public:
  LogReceiver(LogReceiver&&) noexcept = default;
  LogReceiver& operator=(LogReceiver&&) noexcept = default;
  ~LogReceiver();
  // The next line, or nothing once the channel has ended.
  asio::awaitable<std::optional<std::string>> receive();

 private:
  friend std::pair<LogSender, LogReceiver> make_log_channel(std::size_t);
  explicit LogReceiver(std::shared_ptr<LogChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<LogChannelState> state_;
};

std::pair<LogSender, LogReceiver> make_log_channel(std::size_t capacity);

}  // namespace orvik::p2p

#endif  // ORVIK_P2P_LOG_CHANNEL_H_
