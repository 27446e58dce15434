/*
 * Sends a finished upgrade's outcome to the swarm's inbox and, if that send fails, closes the
 * session the outcome carried.
 */
#include "net/swarm/upgrade_report.h"

#include <asio/post.hpp>

#include "net/runtime/as_tuple.h"

namespace orvik::net::swarm {

void close_session(const std::shared_ptr<MuxedConnection>& session) {
  if (session) asio::post(session->executor(), [session] { session->close(); });
}

asio::awaitable<void> report_upgraded(Inbox& inbox, InboxUpgraded upgraded) {
  // Taken before upgraded is moved into the message; null when the upgrade failed.
  auto session = upgraded.result ? upgraded.result->session : nullptr;
  InboxMessage message{std::move(upgraded)};
  auto [ec] = co_await inbox.async_send(std::error_code{}, std::move(message), kAsTuple);
  if (ec) close_session(session);
}

}  // namespace orvik::net::swarm
