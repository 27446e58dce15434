// The background half of a dial: it reports one InboxUpgraded to the swarm
// (or closes what it made when the swarm is gone).
// run_dial tries `addresses` up to `concurrency` at a time, each attempt
// (TCP connect + upgrade) on a strand of its own and bounded by
// `setup_timeout`; the first attempt to succeed wins and is reported at once,
// later successes are closed. With none left, the last error is reported.
#ifndef ORVIK_NET_SWARM_DIAL_TASK_H_
#define ORVIK_NET_SWARM_DIAL_TASK_H_

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/core/connection_upgrade.h"
#include "net/swarm/inbox.h"

namespace orvik::net::swarm {

struct DialPlan {
  ConnectionId connection;
  std::vector<Multiaddr> addresses;
  std::optional<PeerId> peer;
  std::size_t concurrency = 8;
  std::chrono::milliseconds setup_timeout{10000};
};

asio::awaitable<void> run_dial(asio::any_io_executor executor, DialPlan plan,
                               std::shared_ptr<ConnectionUpgrade> upgrade, std::shared_ptr<Inbox> inbox);

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_DIAL_TASK_H_
