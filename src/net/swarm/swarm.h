// Swarm: the node's connection machinery. It owns the TCP listeners, the
// connection upgrade, the pool of pending and established connections, and
// one NetworkBehaviour, and reports what happens as SwarmEvents.
//
// Threads: the swarm has one owner task, which calls everything here. It does
// its own work (taking accepted connections, finished upgrades and dials,
// handler messages and closed connections from its inbox, polling the
// behaviour) only inside next_event(), while the owner waits there; the
// behaviour is therefore only ever called from the owner's task. Everything
// else runs on the executor given at construction: on a multi-threaded run
// time each connection on a strand of its own, from accept or dial to close;
// on a network thread (network_thread.h) all of them on that thread.
// listen() and dial() answer at once; what follows comes as events.
#ifndef ORVIK_NET_SWARM_SWARM_H_
#define ORVIK_NET_SWARM_SWARM_H_

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/expected.h"
#include "net/core/connection_upgrade.h"
#include "net/swarm/network_behaviour.h"
#include "net/swarm/error.h"
#include "net/swarm/event.h"
#include "net/swarm/inbox.h"
#include "net/tcp/transport.h"

namespace orvik::net::swarm {

struct Config {
  // A connection with no open stream, none in negotiation and no handler
  // keeping it alive is closed once it has been so for this long without a
  // break (0: as soon as it is seen idle).
  std::chrono::milliseconds idle_connection_timeout{0};
  // Dial: TCP connect + upgrade; accept: upgrade.
  std::chrono::milliseconds connection_setup_timeout{10000};
  std::size_t dial_concurrency = 8;  // addresses of one dial tried at once
  std::size_t connection_command_queue = 32;
  std::size_t connection_event_queue = 7;
  std::size_t max_negotiating_inbound_streams = 128;
  // A listener on a wildcard address reads the machine's interface addresses
  // this often and reports the addresses that came (NewListenAddr) and went
  // (ExpiredListenAddr); the source may be substituted by tests.
  std::chrono::milliseconds interface_poll{1000};
  tcp::InterfaceAddressSource list_interface_addresses = tcp::interface_addresses;
};

class Swarm {
 public:
  Swarm(asio::any_io_executor executor, PeerId local_peer_id, std::shared_ptr<ConnectionUpgrade> upgrade,
        std::unique_ptr<NetworkBehaviour> behaviour, Config config = {});
  // Closes the listeners and every connection (they end on their own strands).
  ~Swarm();
  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;

  const PeerId& local_peer_id() const { return local_peer_id_; }
  NetworkBehaviour& behaviour() { return *behaviour_; }

  // Listens on an /ip4 or /ip6 + /tcp address; NewListenAddr events follow,
  // one per actual address. On a wildcard address they go on following the
  // machine's interfaces: a NewListenAddr for each address that comes up
  // later, an ExpiredListenAddr for each that goes.
  base::expected<ListenerId, std::error_code> listen(const Multiaddr& address);
  // Dials an address (a trailing /p2p/<id> names the peer to expect).
  std::error_code dial(const Multiaddr& address);
  // Dials the given addresses and those the behaviour adds, up to
  // dial_concurrency at once; the first to connect wins.
  std::error_code dial(DialPeer options);
  // Closes a connection; ConnectionClosed follows.
  void close_connection(ConnectionId connection);

  // Waits for the next event, doing the swarm's work meanwhile.
  asio::awaitable<Event> next_event();

  // Every listener's current addresses.
  std::vector<Multiaddr> listen_addresses() const;
  std::vector<ConnectionId> connections_to(const PeerId& peer) const;
  std::size_t established_count() const { return established_.size(); }

 private:
  struct Listener {
    std::shared_ptr<tcp::Listener> listener;
    std::vector<Multiaddr> addresses;
  };
  struct Pending {
    Endpoint endpoint;
    std::optional<PeerId> peer;
  };
  struct Established {
    PeerId peer;
    Endpoint endpoint;
    Multiaddr local_address;
    Multiaddr remote_address;
    std::shared_ptr<MuxedConnection> session;
    std::shared_ptr<ConnectionLink> link;
  };

  ConnectionId next_connection_id() { return ConnectionId{++last_connection_id_}; }
  void emit(Event event);
  asio::awaitable<void> apply(BehaviourAction action);
  void handle(InboxMessage message);
  void on_listen_addresses(InboxListenAddresses current);
  void on_accepted(InboxAccepted accepted);
  void on_upgraded(InboxUpgraded upgraded);
  std::uint32_t count_established(const PeerId& peer) const;

  asio::any_io_executor executor_;
  PeerId local_peer_id_;
  std::shared_ptr<ConnectionUpgrade> upgrade_;
  std::unique_ptr<NetworkBehaviour> behaviour_;
  Config config_;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<std::atomic<bool>> wake_pending_;
  Waker waker_;
  std::map<ListenerId, Listener> listeners_;
  std::map<ConnectionId, Pending> pending_;
  std::map<ConnectionId, Established> established_;
  std::deque<Event> events_;
  std::uint64_t last_connection_id_ = 0;
  std::uint64_t last_listener_id_ = 0;
};

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_SWARM_H_
