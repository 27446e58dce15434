/*
 * Implements TCP listening and dialing over Asio. Listener::open checks the multiaddr, then opens,
 * binds and listens an acceptor on serial_executor(executor). accept() turns each connection into
 * a Stream on its own serial executor and records both ends as multiaddrs. When
 * follows_interfaces() holds, a listener reports its source's addresses at the bound port.
 * read_addresses_after rereads them after a delay until close(), run on the acceptor's executor,
 * closes the acceptor and cancels the timer. dial connects on the calling coroutine's executor.
 */
#include "net/tcp/transport.h"

#include <algorithm>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/ip/v6_only.hpp>

#include "net/runtime/as_tuple.h"
#include "net/tcp/multiaddr_endpoint.h"
#include "net/runtime/serial_executor.h"
#include "net/tcp/error.h"

namespace orvik::net::tcp {

// bound_ is read from the acceptor open() has already bound, so a requested port 0 shows the
// chosen port; the timer shares the acceptor's executor so close() can cancel it there.
Listener::Listener(asio::any_io_executor executor, asio::ip::tcp::acceptor acceptor,
                   InterfaceAddressSource interfaces)
    : executor_(std::move(executor)),
      acceptor_(std::move(acceptor)),
      bound_(acceptor_.local_endpoint()),
      interfaces_(std::move(interfaces)),
      reread_timer_(acceptor_.get_executor()) {}

base::expected<std::shared_ptr<Listener>, std::error_code> Listener::open(const asio::any_io_executor& executor,
                                                                           const Multiaddr& address,
                                                                           InterfaceAddressSource interfaces) {
  const auto endpoint = to_endpoint(address);
  // A listen address carrying /p2p is refused, though to_endpoint alone would accept it.
  if (!endpoint || address.peer_id()) return base::unexpected(make_error_code(Error::kUnsupportedAddress));
  asio::ip::tcp::acceptor acceptor(serial_executor(executor));
  std::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  // v6_only keeps an IPv6 acceptor from also taking IPv4 connections on the same port.
  if (!ec && endpoint->address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  // Surfaces any error here, because the constructor calls the throwing form of local_endpoint.
  if (!ec) acceptor.local_endpoint(ec);
  if (ec) return base::unexpected(ec);
  return std::shared_ptr<Listener>(new Listener(executor, std::move(acceptor), std::move(interfaces)));
}

base::expected<std::vector<Multiaddr>, std::error_code> Listener::read_addresses() const {
  if (!follows_interfaces()) return std::vector<Multiaddr>{from_endpoint(bound_)};
  auto listed = interfaces_(bound_.address().is_v6());
  if (!listed) return base::unexpected(listed.error());
  std::vector<Multiaddr> out;
  for (const auto& a : *listed) {
    out.push_back(from_endpoint(asio::ip::tcp::endpoint(a, bound_.port())));
  }
  return out;
}

// A failed read shows as no addresses.
std::vector<Multiaddr> Listener::addresses() const { return read_addresses().value_or(std::vector<Multiaddr>{}); }

asio::awaitable<base::expected<std::vector<Multiaddr>, std::error_code>> Listener::read_addresses_after(
    std::chrono::milliseconds delay) {
  // The checks of is_open() cover a close() that came while the caller was
  // not waiting here: close() runs on this strand too.
  const auto closed = base::unexpected(make_error_code(asio::error::operation_aborted));
  if (!acceptor_.is_open()) co_return closed;
  reread_timer_.expires_after(delay);
  // close() cancels this timer, which ends the wait with an error.
  auto [ec] = co_await reread_timer_.async_wait(kAsTuple);
  if (ec || !acceptor_.is_open()) co_return closed;
  co_return read_addresses();
}

asio::awaitable<base::expected<Connection, std::error_code>> Listener::accept() {
  auto [ec, socket] = co_await acceptor_.async_accept(serial_executor(executor_), kAsTuple);
  if (ec) co_return base::unexpected(ec);
  Connection out;
  auto stream = std::make_unique<Stream>(std::move(socket));
  out.local_address = from_endpoint(stream->local_endpoint());
  out.remote_address = from_endpoint(stream->remote_endpoint());
  out.stream = std::move(stream);
  co_return out;
}

void Listener::close() {
  // Runs at once when already on the acceptor's executor and is queued there otherwise; the
  // shared_from_this copy keeps the listener alive until it has run.
  asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
    std::error_code ignored;
    self->acceptor_.close(ignored);
    self->reread_timer_.cancel();
  });
}

asio::awaitable<base::expected<Connection, std::error_code>> dial(const Multiaddr& address) {
  const auto endpoint = to_endpoint(address);
  if (!endpoint) co_return base::unexpected(make_error_code(Error::kUnsupportedAddress));
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect(*endpoint, kAsTuple);
  if (ec) co_return base::unexpected(ec);
  Connection out;
  auto stream = std::make_unique<Stream>(std::move(socket));
  out.local_address = from_endpoint(stream->local_endpoint());
  // The remote address is the dialed one, without /p2p, rather than one read back from the socket.
  out.remote_address = address.without_peer_id();
  out.stream = std::move(stream);
  co_return out;
}

}  // namespace orvik::net::tcp
