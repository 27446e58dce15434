// with_deadline: a deadline around a coroutine operation, for the connection
// machinery's set-up and negotiation time-outs.
#ifndef ORVIK_NET_RUNTIME_DEADLINE_H_
#define ORVIK_NET_RUNTIME_DEADLINE_H_

#include <chrono>
#include <optional>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "net/runtime/as_tuple.h"

namespace orvik::net {

// Runs `op`; if it has not finished after `limit`, cancels it (its waits end
// with operation_aborted and it unwinds) and returns nothing.
template <typename T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> op, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The timer's wait reports its cancellation as a value: thrown, it would
  // cost an exception for every operation that finishes in time.
  auto result = co_await (std::move(op) || timer.async_wait(kAsTuple));
  if (result.index() == 0) co_return std::optional<T>(std::move(std::get<0>(result)));
  co_return std::nullopt;
}

}  // namespace orvik::net

#endif  // ORVIK_NET_RUNTIME_DEADLINE_H_
