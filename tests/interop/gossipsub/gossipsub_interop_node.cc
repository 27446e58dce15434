// Our side of the gossip interop test: a node with the real connection stack
// (TCP, Noise, Yamux, swarm) whose only behaviour is the gossip router. It
// listens on 127.0.0.1 and prints, one a line, what the test checks:
//   listen <multiaddr>/p2p/<peer id>
//   peer <peer id> version <protocol>        (once per peer, when agreed)
//   event subscribed|unsubscribed <peer id> <topic>
//   event message <peer id> <message id>
//   event not-supported <peer id>
//   counters accepted=N rejected=N duplicate=N pruned=N <reason>=N ...
// With an address as its argument it also dials that address once listening.
// Runs until killed. Single-threaded, so the printer may read the router.
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "net/gossipsub/behaviour.h"
#include "net/noise/channel.h"
#include "net/swarm/swarm.h"
#include "net/upgrade/noise_yamux.h"

using namespace orvik::net;
using namespace std::chrono_literals;

namespace {

const char* rejection_name(gossipsub::Rejection r) {
  switch (r) {
    case gossipsub::Rejection::kMissingAuthor: return "missing-author";
    case gossipsub::Rejection::kInvalidAuthor: return "invalid-author";
    case gossipsub::Rejection::kOwnMessage: return "own-message";
    case gossipsub::Rejection::kMissingSeqno: return "missing-seqno";
    case gossipsub::Rejection::kInvalidSeqno: return "invalid-seqno";
    case gossipsub::Rejection::kMissingTopic: return "missing-topic";
    case gossipsub::Rejection::kMissingSignature: return "missing-signature";
    case gossipsub::Rejection::kMissingKey: return "missing-key";
    case gossipsub::Rejection::kInvalidKey: return "invalid-key";
    case gossipsub::Rejection::kKeyNotAuthor: return "key-not-author";
    case gossipsub::Rejection::kInvalidSignature: return "invalid-signature";
  }
  return "unknown";
}

std::string counters_line(const gossipsub::RouterCounters& c) {
  std::string line = "counters accepted=" + std::to_string(c.messages_accepted) +
                     " rejected=" + std::to_string(c.messages_rejected) +
                     " duplicate=" + std::to_string(c.messages_duplicate) +
                     " pruned=" + std::to_string(c.grafts_pruned);
  for (const auto& [reason, n] : c.rejections) line += std::string(" ") + rejection_name(reason) + "=" + std::to_string(n);
  return line;
}

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Printer {
  gossipsub::Behaviour* gossip;
  std::set<PeerId> peers;
  std::set<PeerId> versions_printed;
  std::string last_counters;

  void refresh() {
    for (const auto& peer : peers) {
      auto version = gossip->router().peer_version(peer);
      if (!version || versions_printed.contains(peer)) continue;
      versions_printed.insert(peer);
      print("peer " + peer.to_base58() + " version " +
            (*version == gossipsub::Version::kV11 ? "/meshsub/1.1.0" : "/meshsub/1.0.0"));
    }
    std::string line = counters_line(gossip->router().counters());
    if (line != last_counters) print(last_counters = line);
  }
};

asio::awaitable<void> run(swarm::Swarm& swarm, Printer& printer) {
  for (;;) {
    swarm::Event event = co_await swarm.next_event();
    if (auto* listen = std::get_if<swarm::NewListenAddr>(&event)) {
      print("listen " + listen->address.to_string() + "/p2p/" + swarm.local_peer_id().to_base58());
    } else if (auto* established = std::get_if<swarm::ConnectionEstablished>(&event)) {
      printer.peers.insert(established->peer);
    } else if (auto* behaviour_event = std::get_if<swarm::BehaviourEvent>(&event)) {
      if (auto* e = behaviour_event->event.get<gossipsub::Event>()) {
        if (auto* s = std::get_if<gossipsub::PeerSubscribed>(e)) {
          print("event subscribed " + s->peer.to_base58() + " " + s->topic);
        } else if (auto* u = std::get_if<gossipsub::PeerUnsubscribed>(e)) {
          print("event unsubscribed " + u->peer.to_base58() + " " + u->topic);
        } else if (auto* m = std::get_if<gossipsub::MessageReceived>(e)) {
          print("event message " + m->propagation_source.to_base58() + " " + m->message_id);
        } else if (auto* n = std::get_if<gossipsub::NotSupported>(e)) {
          print("event not-supported " + n->peer.to_base58());
        }
      }
    }
    printer.refresh();
  }
}

// Received messages change only counters, which raise no swarm event.
asio::awaitable<void> refresh_often(Printer& printer) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(20ms);
    co_await timer.async_wait(asio::use_awaitable);
    printer.refresh();
  }
}

}  // namespace

int main(int argc, char** argv) {
  asio::io_context io;
  auto key = Ed25519KeyPair::generate();
  if (!key) return 1;
  auto noise = noise::Config::create(*key);
  if (!noise) return 1;
  auto behaviour = std::make_unique<gossipsub::Behaviour>(*key, io.get_executor());
  Printer printer{behaviour.get(), {}, {}, {}};
  swarm::Config config;
  config.idle_connection_timeout = 60s;
  swarm::Swarm swarm(io.get_executor(), PeerId::from_public_key(key->public_key()),
                     std::make_shared<upgrade::NoiseYamux>(*noise), std::move(behaviour), config);
  if (!swarm.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"))) return 1;
  if (argc > 1) {
    auto target = Multiaddr::parse(argv[1]);
    if (!target || swarm.dial(*target)) return 1;
  }
  asio::co_spawn(io, run(swarm, printer), asio::detached);
  asio::co_spawn(io, refresh_often(printer), asio::detached);
  io.run();
  return 0;
}
