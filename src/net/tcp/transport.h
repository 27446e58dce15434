// The TCP transport: listening sockets and outbound connections, each
// connection a TcpStream on a strand of its own (its whole stack runs there).
// Settings: listen backlog 1024, no address or port reuse (outbound sockets
// get an ephemeral local port), TTL and no-delay left at the system's
// defaults. Errors are returned as values (an address that is not TCP as
// TcpError::kUnsupportedAddress); a refused connect fails at once.
#ifndef ORVIK_NET_TCP_TRANSPORT_H_
#define ORVIK_NET_TCP_TRANSPORT_H_

#include <memory>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "net/core/multiaddr.h"
#include "net/tcp/stream.h"

namespace orvik::net {

inline constexpr int kListenBacklog = 1024;

struct TcpConnection {
  std::error_code error;
  std::unique_ptr<TcpStream> stream;
  Multiaddr local_address;
  Multiaddr remote_address;
};

// One listening socket. accept() must not be called twice at once; close()
// may be called from any thread and ends a pending accept with an error.
class TcpListener : public std::enable_shared_from_this<TcpListener> {
 public:
  struct Opened {
    std::error_code error;
    std::shared_ptr<TcpListener> listener;
  };
  // Binds and listens on an /ip4 or /ip6 + /tcp address (port 0: the system
  // picks one).
  static Opened open(const asio::any_io_executor& executor, const Multiaddr& address);

  // The addresses it can be reached at: for a wildcard address, one per
  // address of that family on the machine's interfaces that are up, all with
  // the bound port; otherwise the bound address itself.
  std::vector<Multiaddr> addresses() const;
  asio::ip::tcp::endpoint local_endpoint() const;
  // The listener's own strand, on which accept() must run.
  asio::any_io_executor executor() { return acceptor_.get_executor(); }

  // The next connection, on a new strand of `executor`'s context.
  asio::awaitable<TcpConnection> accept();
  void close();

 private:
  TcpListener(asio::any_io_executor executor, asio::ip::tcp::acceptor acceptor);
  asio::any_io_executor executor_;
  asio::ip::tcp::acceptor acceptor_;
};

// Connects from a new socket on the calling coroutine's executor, which
// should be the new connection's strand.
asio::awaitable<TcpConnection> tcp_dial(const Multiaddr& address);

// The machine's interface addresses of one family (up interfaces only).
std::vector<asio::ip::address> interface_addresses(bool v6);

}  // namespace orvik::net

#endif  // ORVIK_NET_TCP_TRANSPORT_H_
