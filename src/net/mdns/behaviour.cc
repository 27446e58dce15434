/*
 * mDNS discovery member for the swarm. StrandState lives on a strand: its watch loop polls the
 * interfaces and keeps one InterfaceTask per non-loopback IPv4 address, and those tasks push
 * learned peers into a queue. Behaviour, on the owner's side, drains that queue into table_ in
 * poll_event. It reports newly discovered pairs first, then expired ones, and otherwise arms the
 * expiry timer. Listen addresses and the owner's waker are shared through MemberLink under its
 * mutex. The destructor only posts shutdown; the coroutines' shared_ptr keeps StrandState alive
 * until they finish.
 */
#include "net/mdns/behaviour.h"

#include <algorithm>
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "net/mdns/interface_task.h"

namespace orvik::net::mdns {

// The part of the member that lives on the strand: the interface watch, the
// per-address tasks and the expiry timer. Shared with the coroutines so that
// the member can go while they wind down.
class StrandState : public std::enable_shared_from_this<StrandState> {
 public:
  // The initialisers rely on declaration order: strand_ and settings_ come before task_settings_,
  // queue_ and the timers that read them.
  StrandState(asio::any_io_executor executor, const PeerId& local, Settings settings)
      : strand_(asio::make_strand(executor)),
        settings_(std::move(settings)),
        task_settings_{local, make_peer_name(), settings_.record_ttl, settings_.timing, settings_.port},
        member_link_(std::make_shared<MemberLink>()),
        queue_(std::make_shared<LearnedQueue>(strand_, settings_.queue_capacity)),
        watch_timer_(strand_),
        expiry_timer_(strand_) {}

  // The coroutine holds a shared_ptr to this, so the state outlives Behaviour until the loop
  // exits.
  void start() { asio::co_spawn(strand_, watch_loop(shared_from_this()), asio::detached); }

  void shutdown() {
    // Strand-side teardown is posted rather than run here, because the timers, tasks and stopped_
    // belong to the strand.
    asio::post(strand_, [self = shared_from_this()] {
      self->stopped_ = true;
      self->watch_timer_.cancel();
      self->expiry_timer_.cancel();
      for (auto& [address, task] : self->tasks_) task->stop();
      self->tasks_.clear();
      self->queue_->close();
    });
    std::lock_guard lock(member_link_->mutex);
    // The waker is cleared at once under the mutex, so no wake reaches the owner after
    // destruction, even before the posted work runs.
    member_link_->waker = nullptr;
  }

  // Wakes the member at `when` (replacing an earlier arrangement).
  void wake_at(Clock::time_point when) {
    asio::post(strand_, [self = shared_from_this(), when] {
      if (self->stopped_) return;
      // Setting a new expiry cancels any pending wait, so only the latest arrangement can wake the
      // member.
      self->expiry_timer_.expires_at(when);
      self->expiry_timer_.async_wait([self](std::error_code ec) {
        // A cancelled wait, from a later wake_at or from shutdown, carries an error and does not
        // wake.
        if (!ec) self->member_link_->wake();
      });
    });
  }

  MemberLink& member_link() { return *member_link_; }
  LearnedQueue& queue() { return *queue_; }

 private:
  asio::awaitable<void> watch_loop(std::shared_ptr<StrandState> self) {
    // Shutdown cancels watch_timer_, so the wait returns early and the loop sees stopped_.
    // redirect_error keeps the cancellation from throwing.
    while (!stopped_) {
      auto listed = settings_.list_addresses();
      // A failed listing leaves the running tasks as they are.
      if (listed) update_tasks(*listed);
      watch_timer_.expires_after(settings_.interface_poll);
      std::error_code ec;
      co_await watch_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  void update_tasks(const tcp::InterfaceAddresses& addresses) {
    // Tasks whose address is gone are stopped and erased first, with the iterator moved by erase.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (std::find(addresses.begin(), addresses.end(), it->first) == addresses.end()) {
        it->second->stop();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& address : addresses) {
      // Running addresses are not restarted, and loopback is skipped.
      if (tasks_.count(address) || address.is_loopback()) continue;
      auto task = InterfaceTask::start(strand_, address, task_settings_, member_link_, queue_);
      // An address whose socket cannot be set up is left out and tried again
      // at the next poll.
      if (task) tasks_.emplace(address, std::move(*task));
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  Settings settings_;
  InterfaceTaskSettings task_settings_;
  std::shared_ptr<MemberLink> member_link_;
  std::shared_ptr<LearnedQueue> queue_;
  asio::steady_timer watch_timer_;
  asio::steady_timer expiry_timer_;
  std::map<asio::ip::address_v4, std::shared_ptr<InterfaceTask>> tasks_;
  bool stopped_ = false;
};

namespace {

// Serves no protocol, keeps nothing open, sends nothing.
class Handler final : public swarm::ConnectionHandler {
 public:
  void attach(swarm::HandlerContext) override {}
  std::vector<std::string> inbound_protocols() const override { return {}; }
  void on_inbound_stream(std::string, ByteStreamPtr stream) override {
    if (stream) stream->abort();
  }
  void on_outbound_stream(std::string, ByteStreamPtr stream, swarm::AnyMessage) override {
    if (stream) stream->abort();
  }
  void on_outbound_stream_error(std::error_code, swarm::AnyMessage) override {}
  void on_behaviour_message(swarm::AnyMessage) override {}
  bool keep_alive() const override { return false; }
  std::optional<swarm::HandlerAction> poll() override { return std::nullopt; }
};

}  // namespace

base::expected<std::unique_ptr<Behaviour>, std::error_code> Behaviour::create(asio::any_io_executor executor,
                                                                              const PeerId& local,
                                                                              Settings settings) {
  // The first listing only decides whether creation fails. The watch loop lists again itself.
  auto first = settings.list_addresses();
  if (!first) return base::unexpected(first.error());
  auto strand_state = std::make_shared<StrandState>(executor, local, std::move(settings));
  strand_state->start();
  return std::unique_ptr<Behaviour>(new Behaviour(std::move(strand_state)));
}

Behaviour::Behaviour(std::shared_ptr<StrandState> strand_state) : strand_state_(std::move(strand_state)) {}

Behaviour::~Behaviour() { strand_state_->shutdown(); }

swarm::HandlerOrDenied Behaviour::handle_established_inbound_connection(swarm::ConnectionId, const PeerId&,
                                                                        const Multiaddr&, const Multiaddr&) {
  return swarm::ConnectionHandlerPtr(std::make_shared<Handler>());
}

swarm::AddressesOrDenied Behaviour::handle_pending_outbound_connection(swarm::ConnectionId,
                                                                       const std::optional<PeerId>& peer,
                                                                       std::span<const Multiaddr>, Endpoint) {
  // A dial with no known peer gets no addresses from here.
  if (!peer) return std::vector<Multiaddr>{};
  return table_.addresses_of(*peer);
}

swarm::HandlerOrDenied Behaviour::handle_established_outbound_connection(swarm::ConnectionId, const PeerId&,
                                                                         const Multiaddr&, Endpoint) {
  return swarm::ConnectionHandlerPtr(std::make_shared<Handler>());
}

void Behaviour::on_swarm_event(const swarm::Event& event) {
  auto& link = strand_state_->member_link();
  // The mutex is needed because MemberLink is shared with the strand side.
  std::lock_guard lock(link.mutex);
  auto& listen = link.listen_addresses;
  auto remove = [&](const Multiaddr& address) { std::erase(listen, address); };
  if (auto* added = std::get_if<swarm::NewListenAddr>(&event)) {
    // An address already present is not added twice.
    if (std::find(listen.begin(), listen.end(), added->address) == listen.end())
      listen.push_back(added->address);
  } else if (auto* expired = std::get_if<swarm::ExpiredListenAddr>(&event)) {
    remove(expired->address);
  } else if (auto* closed = std::get_if<swarm::ListenerClosed>(&event)) {
    for (const auto& address : closed->addresses) remove(address);
  }
}

void Behaviour::on_connection_handler_event(const PeerId&, swarm::ConnectionId, swarm::AnyMessage) {}

std::optional<Event> Behaviour::poll_event(const swarm::Waker& waker) {
  // The waker goes in first, so that a batch sent after the queue was found
  // empty wakes the owner.
  {
    std::lock_guard lock(strand_state_->member_link().mutex);
    strand_state_->member_link().waker = waker;
  }
  Discovered discovered;
  // Each batch taken goes through table_.observe; only the pairs it reports as new are collected.
  while (strand_state_->queue().try_receive([&](std::error_code ec, LearnedBatch batch) {
    if (ec) return;
    for (auto& learned : batch)
      if (table_.observe(learned.peer, learned.address, learned.expiry))
        discovered.peers.emplace_back(std::move(learned.peer), std::move(learned.address));
  })) {
    // The drain stops after the first batch with new pairs. Batches with nothing new are consumed
    // and the loop goes on.
    if (!discovered.peers.empty()) break;  // one event per batch of new pairs
  }
  if (!discovered.peers.empty()) return discovered;
  // Expiries are reported only on a poll with no new pairs.
  auto expired = table_.take_expired(Clock::now());
  if (!expired.empty()) return Expired{std::move(expired)};
  // With nothing to report, the expiry timer is armed for the earliest entry, so the owner is
  // woken then.
  if (auto next = table_.next_expiry()) strand_state_->wake_at(*next);
  return std::nullopt;
}

std::optional<swarm::BehaviourAction> Behaviour::poll(const swarm::Waker& waker) {
  auto event = poll_event(waker);
  if (!event) return std::nullopt;
  return swarm::BehaviourAction(swarm::GenerateEvent{swarm::AnyMessage(std::move(*event))});
}

std::vector<Multiaddr> Behaviour::listen_addresses() const { return strand_state_->member_link().listen_snapshot(); }

}  // namespace orvik::net::mdns
