/*
 * Passes one response from the owner's thread to an exchange on a connection's strand. A slot
 * leaves kWaiting through whichever of fulfil, abandon or close takes the mutex first, and later
 * calls do nothing. Each such move wakes the exchange by posting to the strand.
 */
#include "net/request_response/types.h"

#include <asio/post.hpp>

namespace orvik::net::request_response {

ResponseSlot::ResponseSlot(asio::any_io_executor strand) : strand_(strand), signal_(strand) {}

void ResponseSlot::signal() {
  // The captured pointer keeps the slot alive until the posted wake runs.
  asio::post(strand_, [self = shared_from_this()] { self->signal_.notify(); });
}

bool ResponseSlot::fulfil(std::string& bytes) {
  {
    std::lock_guard lock(mutex_);
    // On refusal bytes is left untouched, so the caller still holds its response.
    if (state_ != State::kWaiting) return false;
    state_ = State::kFulfilled;
    bytes_ = std::move(bytes);
  }
  signal();
  return true;
}

void ResponseSlot::abandon() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::kWaiting) return;
    state_ = State::kAbandoned;
  }
  signal();
}

bool ResponseSlot::is_open() {
  std::lock_guard lock(mutex_);
  return state_ == State::kWaiting;
}

void ResponseSlot::close() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::kWaiting) return;
    state_ = State::kClosed;
  }
  signal();
}

asio::awaitable<void> ResponseSlot::wait() {
  auto self = shared_from_this();
  // The state is checked again after every wake, so a wake that leaves the slot waiting only waits
  // again.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::kWaiting) co_return;
    }
    co_await signal_.wait();
  }
}

std::optional<std::string> ResponseSlot::take() {
  std::lock_guard lock(mutex_);
  if (state_ != State::kFulfilled) return std::nullopt;
  return std::move(bytes_);
}

bool ResponseSlot::abandoned() {
  std::lock_guard lock(mutex_);
  return state_ == State::kAbandoned;
}

ResponseChannel& ResponseChannel::operator=(ResponseChannel&& other) noexcept {
  if (this != &other) {
    if (slot_) slot_->abandon();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ResponseChannel::~ResponseChannel() {
  if (slot_) slot_->abandon();
}

bool ResponseChannel::is_open() const { return slot_ && slot_->is_open(); }

bool ResponseChannel::send(std::string& bytes) {
  if (!slot_) return false;
  bool sent = slot_->fulfil(bytes);
  // Resetting makes the channel one-shot; the destructor then has no slot to abandon.
  slot_.reset();
  return sent;
}

}  // namespace orvik::net::request_response
