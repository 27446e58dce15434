// The background half of an accepted connection: run_inbound_upgrade upgrades
// it as the listener within `setup_timeout` (Error::kSetupTimeout after that)
// and reports one InboxUpgraded to the swarm, closing the session if the swarm
// is gone. Runs on the connection's strand.
#ifndef ORVIK_NET_SWARM_INBOUND_UPGRADE_H_
#define ORVIK_NET_SWARM_INBOUND_UPGRADE_H_

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "net/core/connection_upgrade.h"
#include "net/swarm/inbox.h"

namespace orvik::net::swarm {

asio::awaitable<void> run_inbound_upgrade(ConnectionId connection, tcp::Connection accepted,
                                          std::chrono::milliseconds setup_timeout,
                                          std::shared_ptr<ConnectionUpgrade> upgrade,
                                          std::shared_ptr<Inbox> inbox);

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_INBOUND_UPGRADE_H_
