/*
 * Upgrades one accepted TCP connection as the listener, with no expected peer, and races the
 * upgrade against `setup_timeout`. It then sends the single outcome, together with the addresses
 * the accept recorded, to the swarm's inbox.
 */
#include "net/swarm/inbound_upgrade.h"

#include "net/runtime/deadline.h"
#include "net/swarm/error.h"
#include "net/swarm/upgrade_report.h"

namespace orvik::net::swarm {

asio::awaitable<void> run_inbound_upgrade(ConnectionId connection, tcp::Connection accepted,
                                          std::chrono::milliseconds setup_timeout,
                                          std::shared_ptr<ConnectionUpgrade> upgrade,
                                          std::shared_ptr<Inbox> inbox) {
  // The listener does not know who is connecting, so no peer is passed. The swarm's pending record
  // for an inbound connection also has no peer, so no peer check follows.
  auto op = upgrade->upgrade(std::move(accepted.stream), Endpoint::kListener, std::nullopt);
  auto outcome = co_await with_deadline(std::move(op), setup_timeout);
  // No outcome: the time-out came first.
  auto result = std::move(outcome).value_or(base::unexpected(make_error_code(Error::kSetupTimeout)));
  // Only `stream` was moved out of `accepted`; its address fields are still intact and are moved
  // here.
  InboxUpgraded out{connection, Endpoint::kListener, std::move(result), std::move(accepted.local_address),
                    std::move(accepted.remote_address)};
  co_await report_upgraded(*inbox, std::move(out));
}

}  // namespace orvik::net::swarm
