// The task of one established connection, run on the connection's strand
// (its multiplexed connection's executor): it serves the remote's streams (at most
// `max_negotiating_inbound_streams` in protocol negotiation at once; more are
// reset), opens the streams its handler asks for, carries messages between
// handler and swarm (ConnectionLink), and closes the connection when asked,
// on the handler's request, or once it has been idle (no open stream, none in
// negotiation, handler not keeping it alive) for `idle_timeout` without a
// break: every stream opened or gone, every negotiation started or ended and
// the handler letting go start the count again. Ends by reporting
// InboxConnectionClosed to the swarm.
#ifndef ORVIK_NET_SWARM_CONNECTION_TASK_H_
#define ORVIK_NET_SWARM_CONNECTION_TASK_H_

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "net/core/muxed_connection.h"
#include "net/swarm/connection_handler.h"
#include "net/swarm/inbox.h"

namespace orvik::net::swarm {

struct ConnectionSettings {
  std::chrono::milliseconds idle_timeout{0};
  std::chrono::milliseconds stream_negotiation_timeout{10000};
  std::size_t max_negotiating_inbound_streams = 128;
};

asio::awaitable<void> run_connection(ConnectionId id, std::shared_ptr<MuxedConnection> session,
                                     ConnectionHandlerPtr handler, std::shared_ptr<ConnectionLink> link,
                                     std::shared_ptr<Inbox> inbox, ConnectionSettings settings);

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_CONNECTION_TASK_H_
