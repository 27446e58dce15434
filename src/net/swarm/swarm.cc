/*
 * Drives a node from one owner task. Accept loops, address followers, dial races, inbound upgrades
 * and connection tasks run in the background and reach the swarm only by sending InboxMessage
 * values into one bounded inbox, which only next_event receives from. next_event hands out queued
 * events first, then polls the behaviour and applies its action, and only when both are empty
 * waits on the inbox and dispatches the message through handle. A connection sits in pending_ from
 * dial or accept until its upgrade outcome, then in established_ until its task reports closure.
 * emit is the one place events are queued, and it shows the behaviour each non-BehaviourEvent
 * event before the owner sees it.
 */
#include "net/swarm/swarm.h"

#include <algorithm>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "net/runtime/as_tuple.h"
#include "net/swarm/connection_task.h"
#include "net/swarm/dial_task.h"
#include "net/swarm/inbound_upgrade.h"
#include "net/swarm/upgrade_report.h"
#include "net/tcp/multiaddr_endpoint.h"
#include "net/runtime/serial_executor.h"
#include "net/tcp/error.h"

namespace orvik::net::swarm {

namespace {

// Senders that use async_send wait once this many messages are queued. The waker uses try_send,
// which does not wait.
constexpr std::size_t kInboxCapacity = 1024;

// Accepts until the listener closes; each connection goes to the swarm,
// which decides whether to upgrade it.
asio::awaitable<void> accept_loop(ListenerId id, std::shared_ptr<tcp::Listener> listener,
                                  std::shared_ptr<Inbox> inbox) {
  // A failed accept that is operation_aborted or bad_descriptor is taken as the listener being
  // closed. It is sent with an empty error, which handle turns into expired addresses and
  // ListenerClosed, and the loop ends. Any other error keeps the listener.
  for (;;) {
    auto accepted = co_await listener->accept();
    if (!accepted) {
      const std::error_code error = accepted.error();
      if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) {
        InboxMessage message{InboxListenerFailed{id, {}}};
        co_await inbox->async_send(std::error_code{}, std::move(message), kAsTuple);
        co_return;
      }
      // Transient (out of descriptors, connection gone before accept):
      // reported, then the listener goes on after a breath.
      InboxMessage message{InboxListenerFailed{id, error}};
      auto [ec] = co_await inbox->async_send(std::error_code{}, std::move(message), kAsTuple);
      if (ec) co_return;
      // The short pause keeps a lasting error, such as running out of descriptors, from spinning
      // the loop and flooding the inbox with reports.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    // Move-only values are built as named locals, not as temporaries inside
    // the co_await expression (g++ 12 mishandles those).
    InboxMessage message{InboxAccepted{id, std::move(*accepted)}};
    auto [ec] = co_await inbox->async_send(std::error_code{}, std::move(message), kAsTuple);
    // A send error means the inbox is closed, which the destructor does, so the loop stops and the
    // accepted connection goes with the message.
    if (ec) co_return;
  }
}

// Follows a wildcard listener's addresses (on the listener's strand): reads
// them every `interval` and tells the swarm whenever the set differs from the
// last one it was told, until the listener closes. A failed read changes
// nothing; the next one decides.
asio::awaitable<void> follow_listen_addresses(ListenerId id, std::shared_ptr<tcp::Listener> listener,
                                              std::vector<Multiaddr> known, std::chrono::milliseconds interval,
                                              std::shared_ptr<Inbox> inbox) {
  for (;;) {
    auto read = co_await listener->read_addresses_after(interval);
    // operation_aborted ends the follower. Any other failed read keeps the last known set and
    // tries again after the next interval.
    if (!read && read.error() == asio::error::operation_aborted) co_return;
    // Vector equality also compares order, so {A,B} followed by {B,A} is sent. on_listen_addresses
    // then emits nothing for it, because it compares membership.
    if (!read || *read == known) continue;
    known = *read;
    InboxMessage message{InboxListenAddresses{id, std::move(*read)}};
    auto [ec] = co_await inbox->async_send(std::error_code{}, std::move(message), kAsTuple);
    if (ec) co_return;
  }
}

}  // namespace

// The waker holds only a weak_ptr to the inbox, so a behaviour that keeps the waker does not keep
// the inbox alive; once the inbox is gone, the call does nothing. wake_pending_ is shared so that
// next_event can reset what the waker sets.
Swarm::Swarm(asio::any_io_executor executor, PeerId local_peer_id, std::shared_ptr<ConnectionUpgrade> upgrade,
             std::unique_ptr<NetworkBehaviour> behaviour, Config config)
    : executor_(std::move(executor)),
      local_peer_id_(std::move(local_peer_id)),
      upgrade_(std::move(upgrade)),
      behaviour_(std::move(behaviour)),
      config_(config),
      inbox_(std::make_shared<Inbox>(executor_, kInboxCapacity)),
      wake_pending_(std::make_shared<std::atomic<bool>>(false)) {
  // The behaviour's waker: one wake message at a time is enough, since the
  // swarm polls the behaviour before it next waits.
  waker_ = [inbox = std::weak_ptr<Inbox>(inbox_), pending = wake_pending_] {
    // exchange returns the previous value, so while one wake is already pending, further calls
    // return at once. next_event clears the flag before each poll, so a wake that comes after that
    // poll gets through.
    if (pending->exchange(true)) return;
    // try_send never waits, which keeps the waker cheap from any thread.
    if (auto in = inbox.lock()) in->try_send(std::error_code{}, InboxMessage{InboxWake{}});
  };
}

// Listeners and established sessions are closed first. Closing the inbox then makes pending and
// later sends by background coroutines return an error, which each loop in this file treats as a
// signal to stop.
Swarm::~Swarm() {
  for (auto& [id, l] : listeners_) l.listener->close();
  for (auto& [id, c] : established_) close_session(c.session);
  inbox_->close();
}

// The behaviour sees the event synchronously, before the owner can take it from events_.
void Swarm::emit(Event event) {
  if (!std::holds_alternative<BehaviourEvent>(event)) behaviour_->on_swarm_event(event);
  events_.push_back(std::move(event));
}

// An unsupported address from the TCP layer is mapped to the swarm's own error; every other open
// error is returned unchanged. A listener id is taken only after a successful open.
base::expected<ListenerId, std::error_code> Swarm::listen(const Multiaddr& address) {
  auto opened = tcp::Listener::open(executor_, address, config_.list_interface_addresses);
  if (!opened && opened.error() == tcp::Error::kUnsupportedAddress) {
    return base::unexpected(make_error_code(Error::kUnsupportedAddress));
  }
  if (!opened) return base::unexpected(opened.error());
  const std::shared_ptr<tcp::Listener>& listener = *opened;
  const ListenerId id{++last_listener_id_};
  // The address snapshot is also the follower's first `known` set, so the follower reports only
  // later changes.
  Listener record{listener, listener->addresses()};
  asio::co_spawn(listener->executor(), accept_loop(id, listener, inbox_), asio::detached);
  if (listener->follows_interfaces()) {
    asio::co_spawn(listener->executor(),
                   follow_listen_addresses(id, listener, record.addresses, config_.interface_poll, inbox_),
                   asio::detached);
  }
  // The addresses are copied because `record` is moved into the map next. NewListenAddr for each
  // address is queued before listen returns.
  const auto addresses = record.addresses;
  listeners_.emplace(id, std::move(record));
  for (const auto& a : addresses) emit(NewListenAddr{id, a});
  return id;
}

// The peer is the address's own peer id, if it names one.
std::error_code Swarm::dial(const Multiaddr& address) {
  return dial(DialPeer{address.peer_id(), {address}});
}

std::error_code Swarm::dial(DialPeer options) {
  // A dial to ourselves is refused before any id is taken, with no event and no call into the
  // behaviour.
  if (options.peer && *options.peer == local_peer_id_) return Error::kDialSelf;
  const ConnectionId id = next_connection_id();
  auto gathered = behaviour_->handle_pending_outbound_connection(id, options.peer, options.addresses,
                                                                 Endpoint::kDialer);
  // A refusal is reported here under the dial's id. apply therefore does not report kDenied a
  // second time.
  if (!gathered) {
    emit(OutgoingConnectionError{id, options.peer, make_error_code(Error::kDenied)});
    return Error::kDenied;
  }
  std::vector<Multiaddr> candidates = std::move(options.addresses);
  for (auto& a : *gathered) candidates.push_back(std::move(a));
  std::vector<Multiaddr> addresses;
  // Example, for a dial to peer P with candidates X/p2p/Q, X and X/p2p/P: the first is skipped
  // because Q differs from P, the second is kept, and the third reduces to X and is dropped as a
  // duplicate, leaving [X].
  for (const auto& a : candidates) {
    // An address naming another peer than the dial does is skipped.
    if (auto named = a.peer_id(); named && options.peer && *named != *options.peer) continue;
    // Addresses that do not map to a TCP endpoint are dropped.
    if (!tcp::to_endpoint(a)) continue;
    const Multiaddr plain = a.without_peer_id();
    if (std::find(addresses.begin(), addresses.end(), plain) == addresses.end()) addresses.push_back(plain);
  }
  // With nothing left, the error is kNoAddresses if no candidate came in and kUnsupportedAddress
  // otherwise. No event is emitted and no pending record is made; apply reports this for behaviour
  // dials.
  if (addresses.empty()) {
    return candidates.empty() ? make_error_code(Error::kNoAddresses)
                              : make_error_code(Error::kUnsupportedAddress);
  }
  // The pending record exists before the dial task starts, so on_upgraded can find it whatever the
  // order of events.
  pending_.emplace(id, Pending{Endpoint::kDialer, options.peer});
  emit(Dialing{id, options.peer});
  DialPlan plan{id, std::move(addresses), options.peer, config_.dial_concurrency, config_.connection_setup_timeout};
  asio::co_spawn(serial_executor(executor_), run_dial(executor_, std::move(plan), upgrade_, inbox_),
                 asio::detached);
  return {};
}

// The close command is sent without waiting, and the session is closed right away. The
// established_ entry stays until the connection task reports InboxConnectionClosed, which produces
// ConnectionClosed.
void Swarm::close_connection(ConnectionId connection) {
  if (auto it = established_.find(connection); it != established_.end()) {
    it->second.link->commands.try_send(std::error_code{}, ConnectionCommand{CloseCommand{}});
    close_session(it->second.session);
  }
}

std::vector<Multiaddr> Swarm::listen_addresses() const {
  std::vector<Multiaddr> out;
  for (const auto& [id, l] : listeners_) out.insert(out.end(), l.addresses.begin(), l.addresses.end());
  return out;
}

std::vector<ConnectionId> Swarm::connections_to(const PeerId& peer) const {
  std::vector<ConnectionId> out;
  for (const auto& [id, c] : established_) {
    if (c.peer == peer) out.push_back(id);
  }
  return out;
}

// The count comes from scanning established_. It excludes a connection already erased in handle
// and includes one just added in on_upgraded.
std::uint32_t Swarm::count_established(const PeerId& peer) const {
  return static_cast<std::uint32_t>(connections_to(peer).size());
}

asio::awaitable<Event> Swarm::next_event() {
  for (;;) {
    if (!events_.empty()) {
      Event event = std::move(events_.front());
      events_.pop_front();
      co_return event;
    }
    // The flag is cleared before the poll, so a waker call during or after this poll sends a new
    // InboxWake.
    wake_pending_->store(false);
    if (auto action = behaviour_->poll(waker_)) {
      co_await apply(std::move(*action));
      continue;
    }
    auto [ec, message] = co_await inbox_->async_receive(kAsTuple);
    if (ec) continue;  // only when the swarm is being destroyed
    handle(std::move(message));
  }
}

// Only the NotifyHandler branch suspends. Every other action runs synchronously and queues its
// events through emit.
asio::awaitable<void> Swarm::apply(BehaviourAction action) {
  if (auto* event = std::get_if<GenerateEvent>(&action)) {
    emit(BehaviourEvent{std::move(event->event)});
  } else if (auto* notify = std::get_if<NotifyHandler>(&action)) {
    Established* target = nullptr;
    if (notify->connection) {
      auto it = established_.find(*notify->connection);
      // A named connection must belong to the named peer; otherwise the message is dropped.
      if (it != established_.end() && it->second.peer == notify->peer) target = &it->second;
    } else {
      // With no connection named, the first connection to the peer in established_'s iteration
      // order receives the message.
      for (auto& [id, c] : established_) {
        if (c.peer == notify->peer) {
          target = &c;
          break;
        }
      }
    }
    if (!target) co_return;  // no such connection any more: dropped
    // Holding the link's shared_ptr keeps the command channel alive across the await below.
    auto link = target->link;
    ConnectionCommand command{HandlerMessageCommand{std::move(notify->message)}};  // a named local, see above
    // The connection task takes commands without ever blocking, so waiting
    // for room in its queue of 32 is short.
    co_await link->commands.async_send(std::error_code{}, std::move(command), kAsTuple);
  } else if (auto* dial_action = std::get_if<DialPeer>(&action)) {
    const auto peer = dial_action->peer;
    // dial itself already reported kDenied. Every other error is reported here with a new id,
    // since dial emitted no event for it.
    if (auto ec = dial(std::move(*dial_action))) {
      if (ec != Error::kDenied) emit(OutgoingConnectionError{next_connection_id(), peer, ec});
    }
  } else if (auto* listen_action = std::get_if<ListenOn>(&action)) {
    // A failed ListenOn is reported under a freshly taken ListenerId that no listener ever uses.
    if (auto result = listen(listen_action->address); !result) {
      emit(ListenerError{ListenerId{++last_listener_id_}, result.error()});
    }
  } else if (auto* close = std::get_if<CloseConnection>(&action)) {
    // The ids are gathered first. close_connection does not erase from established_, so every
    // matching connection is closed.
    for (const auto id : connections_to(close->peer)) {
      if (!close->connection || *close->connection == id) close_connection(id);
    }
  }
}

void Swarm::handle(InboxMessage message) {
  if (auto* accepted = std::get_if<InboxAccepted>(&message)) {
    on_accepted(std::move(*accepted));
  } else if (auto* failed = std::get_if<InboxListenerFailed>(&message)) {
    auto it = listeners_.find(failed->listener);
    // A report for a listener that was already removed is ignored.
    if (it == listeners_.end()) return;
    // A non-empty error is transient and the listener stays. An empty error means it closed: each
    // address expires, then ListenerClosed lists them all.
    if (failed->error) {
      emit(ListenerError{failed->listener, failed->error});
    } else {
      auto addresses = std::move(it->second.addresses);
      listeners_.erase(it);
      for (const auto& a : addresses) emit(ExpiredListenAddr{failed->listener, a});
      emit(ListenerClosed{failed->listener, std::move(addresses), {}});
    }
  } else if (auto* current = std::get_if<InboxListenAddresses>(&message)) {
    on_listen_addresses(std::move(*current));
  } else if (auto* upgraded = std::get_if<InboxUpgraded>(&message)) {
    on_upgraded(std::move(*upgraded));
  } else if (auto* event = std::get_if<InboxHandlerEvent>(&message)) {
    auto it = established_.find(event->connection);
    // A message from a connection no longer established is dropped without freeing a slot.
    if (it == established_.end()) return;
    const PeerId peer = it->second.peer;
    auto link = it->second.link;
    behaviour_->on_connection_handler_event(peer, event->connection, std::move(event->message));
    // The slot is freed only after the behaviour's call has returned, which bounds how far a
    // connection task can run ahead of the swarm.
    link->event_slots.try_receive([](std::error_code, bool) {});  // frees the slot the task took
  } else if (auto* closed = std::get_if<InboxConnectionClosed>(&message)) {
    auto it = established_.find(closed->connection);
    if (it == established_.end()) return;
    // The entry is erased before the event, so remaining_established counts only the other
    // connections. With two connections to a peer and one closing, it reports 1.
    Established record = std::move(it->second);
    established_.erase(it);
    emit(ConnectionClosed{record.peer, closed->connection, record.endpoint, record.remote_address,
                          count_established(record.peer), closed->cause});
  }
  // InboxWake: nothing to do; the caller polls the behaviour next.
}

// The old and new sets are compared by membership: expirations are emitted first, then additions.
// Before {A,B} and now {B,C} gives Expired A, then New C.
void Swarm::on_listen_addresses(InboxListenAddresses current) {
  auto it = listeners_.find(current.listener);
  if (it == listeners_.end()) return;  // closed meanwhile
  const std::vector<Multiaddr> before = std::exchange(it->second.addresses, std::move(current.addresses));
  const std::vector<Multiaddr>& now = it->second.addresses;
  auto held = [](const std::vector<Multiaddr>& in, const Multiaddr& a) {
    return std::find(in.begin(), in.end(), a) != in.end();
  };
  for (const auto& a : before) {
    if (!held(now, a)) emit(ExpiredListenAddr{current.listener, a});
  }
  for (const auto& a : now) {
    if (!held(before, a)) emit(NewListenAddr{current.listener, a});
  }
}

void Swarm::on_accepted(InboxAccepted accepted) {
  // An id is taken even for a connection the behaviour goes on to deny.
  const ConnectionId id = next_connection_id();
  tcp::Connection& c = accepted.connection;
  if (auto denied = behaviour_->handle_pending_inbound_connection(id, c.local_address, c.remote_address)) {
    // A denied connection is aborted at once, gets no pending record and is never upgraded.
    c.stream->abort();
    emit(IncomingConnectionError{id, c.local_address, c.remote_address, make_error_code(Error::kDenied)});
    return;
  }
  pending_.emplace(id, Pending{Endpoint::kListener, std::nullopt});
  emit(IncomingConnection{id, c.local_address, c.remote_address});
  // The upgrade runs on the accepted stream's executor, not on the swarm's.
  auto strand = c.stream->executor();
  asio::co_spawn(strand,
                 run_inbound_upgrade(id, std::move(c), config_.connection_setup_timeout, upgrade_, inbox_),
                 asio::detached);
}

void Swarm::on_upgraded(InboxUpgraded upgraded) {
  auto pending = pending_.find(upgraded.connection);
  // An outcome without a pending record is not taken up; if it carries a session, that session is
  // closed.
  if (pending == pending_.end()) {
    if (upgraded.result) close_session(upgraded.result->session);
    return;
  }
  const std::optional<PeerId> expected = pending->second.peer;
  // The pending record is erased before any outcome is decided, so every path below leaves
  // pending_ without it.
  pending_.erase(pending);
  const ConnectionId id = upgraded.connection;
  const bool inbound = upgraded.endpoint == Endpoint::kListener;
  auto fail = [&](std::error_code ec) {
    if (inbound) {
      emit(IncomingConnectionError{id, upgraded.local_address, upgraded.remote_address, ec});
    } else {
      emit(OutgoingConnectionError{id, expected, ec});
    }
  };
  if (!upgraded.result) {
    fail(upgraded.result.error());
    return;
  }
  auto session = upgraded.result->session;
  const PeerId peer = upgraded.result->peer;
  // A dial that named a peer fails with kWrongPeerId when the upgrade reports a different peer;
  // the session is closed first.
  if (expected && *expected != peer) {
    close_session(session);
    fail(Error::kWrongPeerId);
    return;
  }
  auto handler = inbound ? behaviour_->handle_established_inbound_connection(id, peer, upgraded.local_address,
                                                                             upgraded.remote_address)
                         : behaviour_->handle_established_outbound_connection(id, peer, upgraded.remote_address,
                                                                              Endpoint::kDialer);
  if (!handler) {
    close_session(session);
    fail(Error::kDenied);
    return;
  }
  // The link and the connection task both live on the session's executor. The queue sizes come
  // from the config.
  auto link = std::make_shared<ConnectionLink>(session->executor(), config_.connection_command_queue,
                                               config_.connection_event_queue);
  // The entry is added before ConnectionEstablished is emitted, so established_count includes this
  // connection: the first connection to a peer reports 1.
  established_.emplace(id, Established{peer, upgraded.endpoint, upgraded.local_address, upgraded.remote_address,
                                       session, link});
  // Fields not set here, such as stream_negotiation_timeout, keep the ConnectionSettings defaults.
  ConnectionSettings settings;
  settings.idle_timeout = config_.idle_connection_timeout;
  settings.max_negotiating_inbound_streams = config_.max_negotiating_inbound_streams;
  asio::co_spawn(session->executor(),
                 run_connection(id, session, std::move(*handler), link, inbox_, settings), asio::detached);
  emit(ConnectionEstablished{peer, id, upgraded.endpoint, upgraded.local_address, upgraded.remote_address,
                             count_established(peer)});
}

}  // namespace orvik::net::swarm
