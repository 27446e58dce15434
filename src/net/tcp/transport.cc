#include "net/tcp/transport.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/use_awaitable.hpp>

#include "net/tcp/multiaddr_endpoint.h"
#include "net/runtime/serial_executor.h"
#include "net/tcp/error.h"

namespace orvik::net {

namespace {
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

TcpConnection failed(std::error_code ec) {
  TcpConnection out;
  out.error = ec;
  return out;
}
}  // namespace

std::vector<asio::ip::address> interface_addresses(bool v6) {
  std::vector<asio::ip::address> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || (it->ifa_flags & IFF_UP) == 0) continue;
    if (!v6 && it->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &sin->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(bytes));
    } else if (v6 && it->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
      asio::ip::address_v6 a(bytes, sin6->sin6_scope_id);
      if (a.is_link_local()) continue;  // not reachable without a scope
      out.emplace_back(a);
    }
  }
  freeifaddrs(list);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TcpListener::TcpListener(asio::any_io_executor executor, asio::ip::tcp::acceptor acceptor)
    : executor_(std::move(executor)), acceptor_(std::move(acceptor)) {}

TcpListener::Opened TcpListener::open(const asio::any_io_executor& executor, const Multiaddr& address) {
  const auto endpoint = to_tcp_endpoint(address);
  if (!endpoint || address.peer_id()) return {make_error_code(TcpError::kUnsupportedAddress), nullptr};
  asio::ip::tcp::acceptor acceptor(serial_executor(executor));
  std::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (!ec && endpoint->address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) return {ec, nullptr};
  return {{}, std::shared_ptr<TcpListener>(new TcpListener(executor, std::move(acceptor)))};
}

asio::ip::tcp::endpoint TcpListener::local_endpoint() const {
  std::error_code ignored;
  return acceptor_.local_endpoint(ignored);
}

std::vector<Multiaddr> TcpListener::addresses() const {
  const auto local = local_endpoint();
  if (!local.address().is_unspecified()) return {from_tcp_endpoint(local)};
  std::vector<Multiaddr> out;
  for (const auto& a : interface_addresses(local.address().is_v6())) {
    out.push_back(from_tcp_endpoint(asio::ip::tcp::endpoint(a, local.port())));
  }
  return out;
}

asio::awaitable<TcpConnection> TcpListener::accept() {
  auto [ec, socket] = co_await acceptor_.async_accept(serial_executor(executor_), kAsTuple);
  if (ec) co_return failed(ec);
  TcpConnection out;
  auto stream = std::make_unique<TcpStream>(std::move(socket));
  out.local_address = from_tcp_endpoint(stream->local_endpoint());
  out.remote_address = from_tcp_endpoint(stream->remote_endpoint());
  out.stream = std::move(stream);
  co_return out;
}

void TcpListener::close() {
  asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
    std::error_code ignored;
    self->acceptor_.close(ignored);
  });
}

asio::awaitable<TcpConnection> tcp_dial(const Multiaddr& address) {
  const auto endpoint = to_tcp_endpoint(address);
  if (!endpoint) co_return failed(TcpError::kUnsupportedAddress);
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect(*endpoint, kAsTuple);
  if (ec) co_return failed(ec);
  TcpConnection out;
  auto stream = std::make_unique<TcpStream>(std::move(socket));
  out.local_address = from_tcp_endpoint(stream->local_endpoint());
  out.remote_address = address.without_peer_id();
  out.stream = std::move(stream);
  co_return out;
}

}  // namespace orvik::net
