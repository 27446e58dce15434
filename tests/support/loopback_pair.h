// Test support: two TcpStreams joined over 127.0.0.1, and a way to run a
// coroutine to its end on a fresh io_context. For tests of anything layered on
// a ByteStream (multistream, Noise, Yamux).
#ifndef ORVIK_TESTS_SUPPORT_LOOPBACK_PAIR_H_
#define ORVIK_TESTS_SUPPORT_LOOPBACK_PAIR_H_

#include <memory>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>

#include "net/tcp/stream.h"

namespace orvik::testing {

// Connects a client socket to a listener on an ephemeral loopback port; both
// ends use `io`'s executor. Returns {dialer side, listener side}.
inline std::pair<std::unique_ptr<net::tcp::Stream>, std::unique_ptr<net::tcp::Stream>> make_loopback_pair(
    asio::io_context& io) {
  using asio::ip::tcp;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  return {std::make_unique<net::tcp::Stream>(std::move(client)),
          std::make_unique<net::tcp::Stream>(std::move(server))};
}

// Runs `task` on `io` until it finishes and returns its result (rethrows what
// it throws). `io` must not be running elsewhere.
template <typename T>
T run_to_end(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

}  // namespace orvik::testing

#endif  // ORVIK_TESTS_SUPPORT_LOOPBACK_PAIR_H_
