/*
 * Runs one dial as a race between its addresses. run_dial starts up to `concurrency` attempts, and
 * at least one. Each attempt is a coroutine on its own serial executor that connects over TCP and
 * upgrades as the dialer under a deadline, then sends its outcome into a channel shared with
 * run_dial. run_dial reads that channel, starts the next address when an attempt fails and there
 * is no winner yet, reports the first success to the inbox and closes every later success. If no
 * attempt succeeds, it reports the last error seen, or kNoAddresses when the plan had no address.
 */
#include "net/swarm/dial_task.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>

#include "net/runtime/as_tuple.h"
#include "net/runtime/deadline.h"
#include "net/runtime/serial_executor.h"
#include "net/swarm/error.h"
#include "net/swarm/upgrade_report.h"

namespace orvik::net::swarm {

namespace {

// One attempt's outcome. The addresses are filled only once the TCP connect succeeded; on a
// time-out, only remote_address is set, to the address that was tried.
struct Attempt {
  base::expected<UpgradedConnection, std::error_code> result;
  Multiaddr local_address;
  Multiaddr remote_address;
};
using AttemptChannel = asio::experimental::concurrent_channel<void(std::error_code, Attempt)>;

// If the TCP dial fails, the attempt returns with both addresses empty. Otherwise the addresses
// are recorded before the upgrade, so they travel with the result even when the upgrade fails.
asio::awaitable<Attempt> connect_and_upgrade(Multiaddr address, std::optional<PeerId> peer,
                                             std::shared_ptr<ConnectionUpgrade> upgrade) {
  Attempt out;
  auto dialled = co_await tcp::dial(address);
  if (!dialled) {
    out.result = base::unexpected(dialled.error());
    co_return out;
  }
  out.local_address = dialled->local_address;
  out.remote_address = dialled->remote_address;
  out.result = co_await upgrade->upgrade(std::move(dialled->stream), Endpoint::kDialer, std::move(peer));
  co_return out;
}

// An empty outcome means the deadline won, and the attempt reports kSetupTimeout. Each attempt
// sends exactly one Attempt into `results`.
asio::awaitable<void> attempt(Multiaddr address, std::optional<PeerId> peer, std::chrono::milliseconds limit,
                              std::shared_ptr<ConnectionUpgrade> upgrade, std::shared_ptr<AttemptChannel> results) {
  auto op = connect_and_upgrade(address, std::move(peer), std::move(upgrade));
  auto outcome = co_await with_deadline(std::move(op), limit);
  Attempt out;
  if (outcome) {
    out = std::move(*outcome);
  } else {
    out.result = base::unexpected(make_error_code(Error::kSetupTimeout));
    out.remote_address = address;
  }
  // The session pointer is copied out before `out` is moved into the channel. If the send reports
  // an error, the session this attempt made is closed here, so it is not left open without being
  // reported.
  auto session = out.result ? out.result->session : nullptr;
  auto [ec] = co_await results->async_send(std::error_code{}, std::move(out), kAsTuple);
  if (ec) close_session(session);
}

}  // namespace

asio::awaitable<void> run_dial(asio::any_io_executor executor, DialPlan plan,
                               std::shared_ptr<ConnectionUpgrade> upgrade, std::shared_ptr<Inbox> inbox) {
  const std::size_t total = plan.addresses.size();
  // The channel holds `total` results. At most `total` attempts start, and each sends once, so an
  // attempt's send never waits for room.
  auto results = std::make_shared<AttemptChannel>(co_await asio::this_coro::executor, total);
  std::size_t next = 0, in_flight = 0;
  // The lambda captures `next` and `in_flight` by reference. Each call takes the next address and
  // runs it on a fresh serial executor, so attempts proceed side by side.
  auto launch = [&] {
    asio::co_spawn(serial_executor(executor),
                   attempt(plan.addresses[next++], plan.peer, plan.setup_timeout, upgrade, results), asio::detached);
    ++in_flight;
  };
  while (next < total && in_flight < std::max<std::size_t>(plan.concurrency, 1)) launch();

  bool reported = false;
  // This value stays only if no attempt ever reported. With total 0, for instance, the receive
  // loop never runs.
  std::error_code last_error = Error::kNoAddresses;
  while (in_flight > 0) {
    auto [ec, done] = co_await results->async_receive(kAsTuple);
    if (ec) break;
    --in_flight;
    if (!done.result) {
      last_error = done.result.error();
      // After a winner, failures only drain; no further address is started.
      if (!reported && next < total) launch();
      continue;
    }
    // The loop keeps receiving until every started attempt has reported, so successes that finish
    // after the winner are closed here.
    if (reported) {
      close_session(done.result->session);  // another address won already
      continue;
    }
    reported = true;
    InboxUpgraded won{plan.connection, Endpoint::kDialer, std::move(done.result), std::move(done.local_address),
                      std::move(done.remote_address)};
    co_await report_upgraded(*inbox, std::move(won));
  }
  if (!reported) {
    InboxUpgraded failed{plan.connection, Endpoint::kDialer, base::unexpected(last_error), {}, {}};
    co_await report_upgraded(*inbox, std::move(failed));
  }
}

}  // namespace orvik::net::swarm
