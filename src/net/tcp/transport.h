// The TCP transport: listening sockets and outbound connections, each
// connection a Stream on a strand of its own (its whole stack runs there).
// Settings: listen backlog 1024, no address or port reuse (outbound sockets
// get an ephemeral local port), TTL and no-delay left at the system's
// defaults. Each call gives its result or the error (an address that is not
// TCP as Error::kUnsupportedAddress); a refused connect fails at once.
// A listener on a wildcard address follows the machine's interface addresses
// (read_addresses_after); the swarm polls it and reports what came and went.
#ifndef ORVIK_NET_TCP_TRANSPORT_H_
#define ORVIK_NET_TCP_TRANSPORT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "base/expected.h"
#include "net/core/multiaddr.h"
#include "net/tcp/interface_addresses.h"
#include "net/tcp/stream.h"

namespace orvik::net::tcp {

inline constexpr int kListenBacklog = 1024;

struct Connection {
  std::unique_ptr<Stream> stream;
  Multiaddr local_address;
  Multiaddr remote_address;
};

// One listening socket. accept() must not be called twice at once; close()
// may be called from any thread and ends a pending accept with an error.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Binds and listens on an /ip4 or /ip6 + /tcp address (port 0: the system
  // picks one). A wildcard listener reads its addresses from `interfaces`.
  static base::expected<std::shared_ptr<Listener>, std::error_code> open(
      const asio::any_io_executor& executor, const Multiaddr& address,
      InterfaceAddressSource interfaces = interface_addresses);

  // The addresses it can be reached at: for a wildcard address, one per
  // address of that family on the machine's interfaces, all with the bound
  // port (none when the interfaces cannot be read); otherwise the bound
  // address itself.
  std::vector<Multiaddr> addresses() const;
  // Whether it listens on a wildcard address, whose addresses follow the
  // machine's interfaces.
  bool follows_interfaces() const { return bound_.address().is_unspecified(); }
  asio::ip::tcp::endpoint local_endpoint() const { return bound_; }

  // Waits `delay`, then reads addresses() afresh; fails with
  // operation_aborted once closed, else with the read's error. Runs on the
  // listener's strand, one call at a time; close() ends a pending wait.
  asio::awaitable<base::expected<std::vector<Multiaddr>, std::error_code>> read_addresses_after(
      std::chrono::milliseconds delay);
  // The listener's own strand, on which accept() must run.
  asio::any_io_executor executor() { return acceptor_.get_executor(); }

  // The next connection, on a new strand of `executor`'s context.
  asio::awaitable<base::expected<Connection, std::error_code>> accept();
  void close();

 private:
  Listener(asio::any_io_executor executor, asio::ip::tcp::acceptor acceptor, InterfaceAddressSource interfaces);
  base::expected<std::vector<Multiaddr>, std::error_code> read_addresses() const;

  asio::any_io_executor executor_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::endpoint bound_;  // fixed at open, so readable from any thread
  InterfaceAddressSource interfaces_;
  asio::steady_timer reread_timer_;  // on the acceptor's strand
};

// Connects from a new socket on the calling coroutine's executor, which
// should be the new connection's strand.
asio::awaitable<base::expected<Connection, std::error_code>> dial(const Multiaddr& address);

}  // namespace orvik::net::tcp

#endif  // ORVIK_NET_TCP_TRANSPORT_H_
