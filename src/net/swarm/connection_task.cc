#include "net/swarm/connection_task.h"

#include <algorithm>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "net/runtime/deadline.h"
#include "net/multistream/negotiation.h"

namespace orvik::net {

namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Run : std::enable_shared_from_this<Run> {
  Run(ConnectionId id, std::shared_ptr<MuxedConnection> session, ConnectionHandlerPtr handler,
      std::shared_ptr<ConnectionLink> link, std::shared_ptr<SwarmInbox> inbox, ConnectionSettings settings)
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
  std::shared_ptr<SwarmInbox> inbox;
  ConnectionSettings settings;
  std::vector<std::string> protocols;
  WakeSignal handler_wake;
  asio::steady_timer idle_timer;
  std::size_t negotiating_inbound = 0;
  std::size_t negotiating_outbound = 0;
  bool closing = false;
  bool handler_done = false;
  bool closed_here = false;  // we asked for the close (command, handler, idle)

  void close_here() {
    closed_here = true;
    session->close();
  }

  asio::awaitable<void> negotiate_inbound(ByteStreamPtr stream) {
    auto self = shared_from_this();
    auto negotiation = multistream_listen(std::move(stream), protocols);
    auto result = co_await with_deadline(std::move(negotiation), settings.stream_negotiation_timeout);
    --negotiating_inbound;
    if (result && !result->error && !closing) {
      handler->on_inbound_stream(std::move(result->protocol), std::move(result->stream));
      handler_wake.notify();
    }
  }

  asio::awaitable<void> negotiate_outbound(ByteStreamPtr stream, std::vector<std::string> wanted, bool lazy,
                                           AnyMessage info) {
    auto self = shared_from_this();
    // The dialer proposes a single protocol lazily; proposing it twice makes
    // it wait for the answer (a second proposal goes out only after "na").
    if (!lazy && wanted.size() == 1) wanted.push_back(wanted.front());
    auto negotiation = multistream_dial(std::move(stream), std::move(wanted));
    auto result = co_await with_deadline(std::move(negotiation), settings.stream_negotiation_timeout);
    --negotiating_outbound;
    if (closing) co_return;
    if (!result) {
      handler->on_outbound_stream_error(make_error_code(std::errc::timed_out), std::move(info));
    } else if (result->error) {
      handler->on_outbound_stream_error(result->error, std::move(info));
    } else {
      handler->on_outbound_stream(std::move(result->protocol), std::move(result->stream), std::move(info));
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
      if (accepted.error || closing) break;
      if (negotiating_inbound >= settings.max_negotiating_inbound_streams) {
        accepted.stream.reset();  // dropped unread: reset
        continue;
      }
      ++negotiating_inbound;
      auto negotiation = negotiate_inbound(std::move(accepted.stream));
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
        if (opened.error) {
          handler->on_outbound_stream_error(opened.error, std::move(open->info));
          continue;
        }
        ++negotiating_outbound;
        auto negotiation = negotiate_outbound(std::move(opened.stream), std::move(open->protocols), open->lazy,
                                              std::move(open->info));
        asio::co_spawn(executor, std::move(negotiation), asio::detached);
      } else {
        close_here();
      }
    }
    handler_done = true;
    handler_wake.notify();
  }

  bool idle() const {
    return session->stream_count() == 0 && negotiating_inbound == 0 && negotiating_outbound == 0 &&
           !handler->keep_alive();
  }

  asio::awaitable<void> idle_loop() {
    auto self = shared_from_this();
    const auto limit = settings.idle_timeout;
    const auto tick = std::clamp<std::chrono::milliseconds>(limit / 4, std::chrono::milliseconds(5),
                                                            std::chrono::milliseconds(1000));
    auto idle_since = asio::steady_timer::clock_type::now();
    bool was_idle = false;
    while (!closing) {
      const auto now = asio::steady_timer::clock_type::now();
      if (!idle()) {
        was_idle = false;
      } else if (!was_idle) {
        was_idle = true;
        idle_since = now;
      }
      if (was_idle && now - idle_since >= limit) {
        close_here();
        break;
      }
      idle_timer.expires_after(tick);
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
                                     std::shared_ptr<SwarmInbox> inbox, ConnectionSettings settings) {
  auto run = std::make_shared<Run>(id, std::move(session), std::move(handler), std::move(link), std::move(inbox),
                                   settings);
  co_await run->run();
}

}  // namespace orvik::net
