#include "net/swarm/connection_task.h"

#include <algorithm>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "net/runtime/as_tuple.h"
#include "net/runtime/deadline.h"
#include "net/runtime/wake_signal.h"
#include "net/multistream/negotiation.h"

namespace orvik::net::swarm {

namespace {

using Clock = std::chrono::steady_clock;
// How often a busy connection looks again when its idle time-out is shorter
// than this (0: closed as soon as it is seen idle).
constexpr Clock::duration kShortestIdleCheck = std::chrono::milliseconds(5);

struct Run : std::enable_shared_from_this<Run> {
  Run(ConnectionId id, std::shared_ptr<MuxedConnection> session, ConnectionHandlerPtr handler,
      std::shared_ptr<ConnectionLink> link, std::shared_ptr<Inbox> inbox, ConnectionSettings settings)
      : id(id),
        executor(session->executor()),
        session(std::move(session)),
        handler(std::move(handler)),
        link(std::move(link)),
        inbox(std::move(inbox)),
        settings(settings),
        handler_wake(executor),
        idle_timer(executor) {}

  ConnectionId id;
  asio::any_io_executor executor;
  std::shared_ptr<MuxedConnection> session;
  ConnectionHandlerPtr handler;
  std::shared_ptr<ConnectionLink> link;
  std::shared_ptr<Inbox> inbox;
  ConnectionSettings settings;
  std::vector<std::string> protocols;
  WakeSignal handler_wake;
  asio::steady_timer idle_timer;
  std::size_t negotiating_inbound = 0;
  std::size_t negotiating_outbound = 0;
  // The idle clock: the last negotiation started or ended, or the handler
  // letting go of the connection (the session keeps the streams' own time).
  Clock::time_point last_activity = Clock::now();
  bool kept_alive = false;  // handler->keep_alive() when last looked at
  bool closing = false;
  bool handler_done = false;
  bool closed_here = false;  // we asked for the close (command, handler, idle)

  void close_here() {
    closed_here = true;
    session->close();
  }

  void note_activity() { last_activity = Clock::now(); }

  // Asks the handler whether it keeps the connection alive; its letting go
  // restarts the idle clock.
  bool handler_keeps_alive() {
    const bool keeps = handler->keep_alive();
    if (kept_alive && !keeps) note_activity();
    kept_alive = keeps;
    return keeps;
  }

  asio::awaitable<void> negotiate_inbound(ByteStreamPtr stream) {
    auto self = shared_from_this();
    auto negotiation = multistream::listen(std::move(stream), protocols);
    auto result = co_await with_deadline(std::move(negotiation), settings.stream_negotiation_timeout);
    --negotiating_inbound;
    note_activity();
    if (result && *result && !closing) {
      multistream::Negotiated& agreed = **result;
      handler->on_inbound_stream(std::move(agreed.protocol), std::move(agreed.stream));
      handler_wake.notify();
    }
  }

  asio::awaitable<void> negotiate_outbound(ByteStreamPtr stream, std::vector<std::string> wanted, bool lazy,
                                           AnyMessage info) {
    auto self = shared_from_this();
    // The dialer proposes a single protocol lazily; proposing it twice makes
    // it wait for the answer (a second proposal goes out only after "na").
    if (!lazy && wanted.size() == 1) wanted.push_back(wanted.front());
    auto negotiation = multistream::dial(std::move(stream), std::move(wanted));
    auto result = co_await with_deadline(std::move(negotiation), settings.stream_negotiation_timeout);
    --negotiating_outbound;
    note_activity();
    if (closing) co_return;
    if (!result) {
      handler->on_outbound_stream_error(make_error_code(std::errc::timed_out), std::move(info));
    } else if (!*result) {
      handler->on_outbound_stream_error(result->error(), std::move(info));
    } else {
      multistream::Negotiated& agreed = **result;
      handler->on_outbound_stream(std::move(agreed.protocol), std::move(agreed.stream), std::move(info));
    }
    handler_wake.notify();
  }

  asio::awaitable<void> command_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, command] = co_await link->commands.async_receive(kAsTuple);
      if (ec || closing) break;
      if (auto* m = std::get_if<HandlerMessageCommand>(&command)) {
        handler->on_behaviour_message(std::move(m->message));
        handler_wake.notify();
      } else {
        close_here();
      }
    }
  }

  asio::awaitable<void> inbound_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto accepted = co_await session->accept_stream();
      if (!accepted || closing) break;
      if (negotiating_inbound >= settings.max_negotiating_inbound_streams) {
        accepted->reset();  // dropped unread: reset
        continue;
      }
      ++negotiating_inbound;
      note_activity();
      auto negotiation = negotiate_inbound(std::move(*accepted));
      asio::co_spawn(executor, std::move(negotiation), asio::detached);
    }
  }

  // Polls the handler until it has nothing more; once the connection is
  // closing it still hands over the messages the handler has for its
  // behaviour (they were produced before the close), then ends.
  asio::awaitable<void> handler_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto action = handler->poll();
      if (!action) {
        if (closing) break;
        handler_keeps_alive();  // a handler letting go calls wake, so this sees it at once
        co_await handler_wake.wait();
        continue;
      }
      if (auto* notify = std::get_if<NotifyBehaviour>(&*action)) {
        // Take one of the event slots; wait while all are taken.
        auto [slot_error] = co_await link->event_slots.async_send(std::error_code{}, true, kAsTuple);
        if (slot_error) break;
        InboxMessage message{InboxHandlerEvent{id, std::move(notify->message)}};
        auto [send_error] = co_await inbox->async_send(std::error_code{}, std::move(message), kAsTuple);
        if (send_error) break;
      } else if (closing) {
        continue;  // no new streams or closes on a closed connection
      } else if (auto* open = std::get_if<OpenOutboundStream>(&*action)) {
        auto opened = session->open_stream();
        if (!opened) {
          handler->on_outbound_stream_error(opened.error(), std::move(open->info));
          continue;
        }
        ++negotiating_outbound;
        note_activity();
        auto negotiation = negotiate_outbound(std::move(*opened), std::move(open->protocols), open->lazy,
                                              std::move(open->info));
        asio::co_spawn(executor, std::move(negotiation), asio::detached);
      } else {
        close_here();
      }
    }
    handler_done = true;
    handler_wake.notify();
  }

  // Nothing open or negotiating and no handler keeping the connection.
  bool idle() {
    const bool kept = handler_keeps_alive();
    return !kept && session->stream_count() == 0 && negotiating_inbound == 0 && negotiating_outbound == 0;
  }

  // One timer, re-armed only when it fires: every change that can start an
  // idle stretch left its time (last_activity, the session's last stream
  // change), so at each firing the connection either has been idle since
  // the latest of them for the whole time-out and is closed, or the timer
  // waits for the rest (a busy connection: a whole time-out, since its idle
  // stretch has not begun).
  asio::awaitable<void> idle_loop() {
    auto self = shared_from_this();
    const Clock::duration limit = settings.idle_timeout;
    while (!closing) {
      Clock::duration wait = std::max(limit, kShortestIdleCheck);
      if (idle()) {
        const auto idle_for = Clock::now() - std::max(last_activity, session->last_stream_change());
        if (idle_for >= limit) {
          close_here();
          break;
        }
        wait = limit - idle_for;
      }
      idle_timer.expires_after(wait);
      co_await idle_timer.async_wait(kAsTuple);
    }
  }

  asio::awaitable<void> run() {
    auto self = shared_from_this();
    handler->attach(HandlerContext{executor, [weak = weak_from_this(), ex = executor] {
                                     asio::post(ex, [weak] {
                                       if (auto run = weak.lock()) run->handler_wake.notify();
                                     });
                                   }});
    protocols = handler->inbound_protocols();
    asio::co_spawn(executor, command_loop(), asio::detached);
    asio::co_spawn(executor, inbound_loop(), asio::detached);
    asio::co_spawn(executor, handler_loop(), asio::detached);
    asio::co_spawn(executor, idle_loop(), asio::detached);

    const std::error_code reason = co_await session->wait_closed();
    closing = true;
    idle_timer.cancel();
    link->commands.close();
    handler->on_connection_closed();
    // Let the handler loop hand over what the handler still has for the
    // behaviour, so those messages reach the swarm before the close does.
    while (!handler_done) {
      handler_wake.notify();
      co_await handler_wake.wait();
    }
    link->event_slots.close();
    const std::error_code cause = closed_here ? std::error_code{} : reason;
    InboxMessage message{InboxConnectionClosed{id, cause}};
    co_await inbox->async_send(std::error_code{}, std::move(message), kAsTuple);
  }
};

}  // namespace

asio::awaitable<void> run_connection(ConnectionId id, std::shared_ptr<MuxedConnection> session,
                                     ConnectionHandlerPtr handler, std::shared_ptr<ConnectionLink> link,
                                     std::shared_ptr<Inbox> inbox, ConnectionSettings settings) {
  auto run = std::make_shared<Run>(id, std::move(session), std::move(handler), std::move(link), std::move(inbox),
                                   settings);
  co_await run->run();
}

}  // namespace orvik::net::swarm
