// What listeners, dials and connection tasks tell the swarm, through one
// channel that only the swarm's owner task reads (inside Swarm::next_event).
// ConnectionLink: the two per-connection queues between swarm and task:
// commands to the task (32) and the event slots from it (7: the task takes a
// slot before each event and waits while none is free; the swarm frees one
// after handling the event).
#ifndef ORVIK_NET_SWARM_INBOX_H_
#define ORVIK_NET_SWARM_INBOX_H_

#include <memory>
#include <system_error>
#include <variant>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>

#include "net/swarm/connection_id.h"
#include "net/core/connection_upgrade.h"
#include "net/core/multiaddr.h"
#include "net/swarm/any_message.h"
#include "net/swarm/event.h"
#include "net/tcp/transport.h"

namespace orvik::net::swarm {

struct InboxAccepted {
  ListenerId listener;
  tcp::Connection connection;
};
struct InboxListenerFailed {
  ListenerId listener;
  std::error_code error;
};
// A wildcard listener's addresses as they are now, sent when they changed.
struct InboxListenAddresses {
  ListenerId listener;
  std::vector<Multiaddr> addresses;
};
struct InboxUpgraded {
  ConnectionId connection;
  Endpoint endpoint;
  base::expected<UpgradedConnection, std::error_code> result;
  Multiaddr local_address;
  Multiaddr remote_address;
};
struct InboxHandlerEvent {
  ConnectionId connection;
  AnyMessage message;
};
struct InboxConnectionClosed {
  ConnectionId connection;
  std::error_code cause;
};
struct InboxWake {};

using InboxMessage = std::variant<InboxAccepted, InboxListenerFailed, InboxListenAddresses, InboxUpgraded,
                                  InboxHandlerEvent, InboxConnectionClosed, InboxWake>;
using Inbox = asio::experimental::concurrent_channel<void(std::error_code, InboxMessage)>;

struct HandlerMessageCommand {
  AnyMessage message;
};
struct CloseCommand {};
using ConnectionCommand = std::variant<HandlerMessageCommand, CloseCommand>;

struct ConnectionLink {
  ConnectionLink(const asio::any_io_executor& executor, std::size_t commands, std::size_t events)
      : commands(executor, commands), event_slots(executor, events) {}
  asio::experimental::concurrent_channel<void(std::error_code, ConnectionCommand)> commands;
  asio::experimental::concurrent_channel<void(std::error_code, bool)> event_slots;  // the bool carries nothing
};

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_INBOX_H_
