// How a dial or an inbound upgrade hands its outcome to the swarm:
// report_upgraded sends it to the swarm's inbox and, if the swarm is gone,
// closes the session it carries. close_session closes a session on its own
// executor (the swarm closes its sessions with it too).
#ifndef ORVIK_NET_SWARM_UPGRADE_REPORT_H_
#define ORVIK_NET_SWARM_UPGRADE_REPORT_H_

#include <memory>

#include <asio/awaitable.hpp>

#include "net/core/muxed_connection.h"
#include "net/swarm/inbox.h"

namespace orvik::net::swarm {

void close_session(const std::shared_ptr<MuxedConnection>& session);

asio::awaitable<void> report_upgraded(Inbox& inbox, InboxUpgraded upgraded);

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_UPGRADE_REPORT_H_
