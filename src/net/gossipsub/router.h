// Router: the gossip protocol's logic for every connected peer, without
// sockets or timers of its own (Behaviour feeds it and drains it).
// It never subscribes or publishes: it announces an empty subscription list,
// tracks the topics each peer announces, answers every GRAFT with a PRUNE
// (no peer exchange), ignores IHAVE for topics it does not hold, has no message to give for IWANT, and validates
// every received message strictly before the seen-message cache.
// Time comes only from the injected clock. Not thread-safe: one owner.
#ifndef ORVIK_NET_GOSSIPSUB_ROUTER_H_
#define ORVIK_NET_GOSSIPSUB_ROUTER_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "net/swarm/connection_id.h"
#include "net/gossipsub/rpc.h"
#include "net/gossipsub/validation.h"
#include "net/core/peer_id.h"

namespace orvik::net::gossipsub {

enum class Version { kV10, kV11 };

// --- events for the swarm's owner ---
// A new valid message on a topic the router holds. The router holds none, so
// in this node the event never comes; it completes the member's event set.
struct MessageReceived {
  PeerId propagation_source;
  std::string message_id;
  Message message;
};
struct PeerSubscribed {
  PeerId peer;
  std::string topic;
};
struct PeerUnsubscribed {
  PeerId peer;
  std::string topic;
};
struct NotSupported {
  PeerId peer;
};
using Event = std::variant<MessageReceived, PeerSubscribed, PeerUnsubscribed, NotSupported>;

// --- RPCs to write on a connection's outbound gossip stream ---
struct SendRpc {
  PeerId peer;
  swarm::ConnectionId connection;
  Rpc rpc;
};

using RouterOutput = std::variant<Event, SendRpc>;

// What the router has done with received messages, for diagnostics and tests.
struct RouterCounters {
  std::uint64_t messages_accepted = 0;
  std::uint64_t messages_rejected = 0;
  std::uint64_t messages_duplicate = 0;
  std::uint64_t ihave_ignored = 0;
  std::uint64_t grafts_pruned = 0;
  std::map<Rejection, std::uint64_t> rejections;
};

class Router {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  Router(PeerId local_peer, Clock clock);

  // Connections to peers, as the swarm reports them.
  void on_connection_established(const PeerId& peer, swarm::ConnectionId connection);
  void on_connection_closed(const PeerId& peer, swarm::ConnectionId connection);

  // A gossip stream on `connection` agreed on `version`: our own outbound
  // stream (outbound = true), or one the peer opened. Our first outbound
  // stream to a peer carries our subscription list.
  void on_stream_negotiated(const PeerId& peer, swarm::ConnectionId connection, Version version, bool outbound);
  // Our outbound stream on `connection` could not agree on any gossip protocol.
  void on_gossip_unsupported(const PeerId& peer, swarm::ConnectionId connection);

  // One RPC read from a peer's gossip stream.
  void on_rpc(const PeerId& peer, swarm::ConnectionId connection, const Rpc& rpc);

  // Runs the heartbeat if it is due (every second, the first 5 s after the
  // router was made); missed beats are not made up.
  void poll_heartbeat();
  TimePoint next_heartbeat() const { return next_heartbeat_; }

  std::optional<RouterOutput> next_output();

  // The topics a connected peer has announced.
  std::set<std::string> peer_topics(const PeerId& peer) const;
  bool is_gossip_peer(const PeerId& peer) const;
  // The gossip version agreed with a connected peer, once a stream is open.
  std::optional<Version> peer_version(const PeerId& peer) const;
  const RouterCounters& counters() const { return counters_; }

 private:
  struct Peer {
    std::vector<swarm::ConnectionId> connections;      // in the order they were made
    std::optional<swarm::ConnectionId> outbound_ready;  // first connection with our stream open
    std::optional<Version> version;
    bool announced = false;                      // our subscriptions were sent
    std::set<std::string> topics;
  };

  void handle_subscriptions(const PeerId& peer, Peer& state, const Rpc& rpc);
  void handle_messages(const PeerId& peer, const Rpc& rpc);
  void handle_control(const PeerId& peer, Peer& state, const Control& control);
  void send(const PeerId& peer, const Peer& state, Rpc rpc);
  bool seen(const std::string& message_id);  // true if already seen; marks it seen
  void expire_seen(TimePoint now);

  PeerId local_peer_;
  Clock clock_;
  TimePoint next_heartbeat_;
  std::unordered_map<PeerId, Peer, PeerIdHash> peers_;
  std::unordered_map<std::string, TimePoint> seen_;
  std::deque<std::pair<TimePoint, std::string>> seen_order_;  // by expiry
  std::deque<RouterOutput> outputs_;
  RouterCounters counters_;
};

}  // namespace orvik::net::gossipsub

#endif  // ORVIK_NET_GOSSIPSUB_ROUTER_H_
