#include "net/gossipsub/router.h"

#include <algorithm>

#include "net/gossipsub/settings.h"

namespace orvik::net::gossipsub {

Router::Router(PeerId local_peer, Clock clock)
    : local_peer_(std::move(local_peer)), clock_(std::move(clock)) {
  next_heartbeat_ = clock_() + kHeartbeatInitialDelay;
}

void Router::on_connection_established(const PeerId& peer, swarm::ConnectionId connection) {
  auto& state = peers_[peer];
  if (std::find(state.connections.begin(), state.connections.end(), connection) == state.connections.end()) {
    state.connections.push_back(connection);
  }
}

void Router::on_connection_closed(const PeerId& peer, swarm::ConnectionId connection) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  auto& state = it->second;
  std::erase(state.connections, connection);
  if (state.connections.empty()) {
    // The peer's subscriptions go with it, without events.
    peers_.erase(it);
    return;
  }
  if (state.outbound_ready == connection) state.outbound_ready.reset();
}

void Router::on_stream_negotiated(const PeerId& peer, swarm::ConnectionId connection, Version version,
                                  bool outbound) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  auto& state = it->second;
  if (outbound || !state.version) state.version = version;
  if (!outbound) return;
  if (!state.outbound_ready) state.outbound_ready = connection;
  if (!state.announced) {
    state.announced = true;
    // Our subscription list: empty, since the router holds no topic.
    send(peer, state, Rpc{});
  }
}

void Router::on_gossip_unsupported(const PeerId& peer, swarm::ConnectionId connection) {
  if (!peers_.contains(peer)) return;
  outputs_.emplace_back(Event{NotSupported{peer}});
}

void Router::on_rpc(const PeerId& peer, swarm::ConnectionId connection, const Rpc& rpc) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  handle_subscriptions(peer, it->second, rpc);
  handle_messages(peer, rpc);
  if (rpc.control) handle_control(peer, it->second, *rpc.control);
}

void Router::handle_subscriptions(const PeerId& peer, Peer& state, const Rpc& rpc) {
  for (const auto& sub : rpc.subscriptions) {
    if (!sub.topic_id) continue;
    const std::string& topic = *sub.topic_id;
    if (sub.subscribe.value_or(false)) {
      if (state.topics.insert(topic).second) {
        outputs_.emplace_back(Event{PeerSubscribed{peer, topic}});
      }
    } else if (state.topics.erase(topic) > 0) {
      outputs_.emplace_back(Event{PeerUnsubscribed{peer, topic}});
    }
  }
}

void Router::handle_messages(const PeerId& peer, const Rpc& rpc) {
  for (const auto& message : rpc.publish) {
    const Validation result = validate_message(message, local_peer_);
    if (!result) {
      ++counters_.messages_rejected;
      ++counters_.rejections[result.error()];
      continue;
    }
    const AcceptedMessage& accepted = *result;
    if (seen(accepted.message_id)) {
      ++counters_.messages_duplicate;
      continue;
    }
    ++counters_.messages_accepted;
    // Delivery and forwarding go to the mesh of the message's topic. The
    // router holds no topic, so a valid message ends here: no event, and no
    // peer to forward it to.
  }
}

void Router::handle_control(const PeerId& peer, Peer& state, const Control& control) {
  // IHAVE: every one names a topic the router does not hold, so it is
  // ignored before any of its ids is counted against the per-heartbeat
  // limits; the router never asks with IWANT.
  counters_.ihave_ignored += control.ihave.size();
  // IWANT: the router keeps no message, so there is nothing to give.
  // PRUNE: the router is in no mesh, so there is nothing to leave.

  // Every GRAFT is for a topic the router does not hold: answer PRUNE, once
  // per topic, with the backoff (v1.1 peers) and no peer exchange.
  Control answer;
  for (const auto& graft : control.graft) {
    if (!graft.topic_id) continue;
    const bool repeated = std::any_of(answer.prune.begin(), answer.prune.end(),
                                      [&](const Prune& p) { return p.topic_id == graft.topic_id; });
    if (repeated) continue;
    Prune prune;
    prune.topic_id = graft.topic_id;
    if (state.version == Version::kV11) {
      prune.backoff = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(kPruneBackoff).count());
    }
    answer.prune.push_back(std::move(prune));
  }
  if (!answer.prune.empty()) {
    counters_.grafts_pruned += answer.prune.size();
    Rpc rpc;
    rpc.control = std::move(answer);
    send(peer, state, std::move(rpc));
  }
}

void Router::send(const PeerId& peer, const Peer& state, Rpc rpc) {
  const swarm::ConnectionId connection = state.outbound_ready.value_or(state.connections.front());
  outputs_.emplace_back(SendRpc{peer, connection, std::move(rpc)});
}

bool Router::seen(const std::string& message_id) {
  const TimePoint now = clock_();
  expire_seen(now);
  const TimePoint expiry = now + kDuplicateCacheTime;
  if (!seen_.emplace(message_id, expiry).second) return true;
  seen_order_.emplace_back(expiry, message_id);
  return false;
}

void Router::expire_seen(TimePoint now) {
  while (!seen_order_.empty() && seen_order_.front().first <= now) {
    seen_.erase(seen_order_.front().second);
    seen_order_.pop_front();
  }
}

void Router::poll_heartbeat() {
  const TimePoint now = clock_();
  if (now < next_heartbeat_) return;
  expire_seen(now);
  next_heartbeat_ += kHeartbeatInterval;
  if (next_heartbeat_ <= now) next_heartbeat_ = now + kHeartbeatInterval;
}

std::optional<RouterOutput> Router::next_output() {
  if (outputs_.empty()) return std::nullopt;
  RouterOutput out = std::move(outputs_.front());
  outputs_.pop_front();
  return out;
}

std::set<std::string> Router::peer_topics(const PeerId& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::set<std::string>{} : it->second.topics;
}

bool Router::is_gossip_peer(const PeerId& peer) const { return peer_version(peer).has_value(); }

std::optional<Version> Router::peer_version(const PeerId& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::nullopt : it->second.version;
}

}  // namespace orvik::net::gossipsub
