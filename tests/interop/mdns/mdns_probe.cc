// A node that runs only the mDNS discovery member, for the namespace tests:
// announces the given listen addresses under a fresh peer id and prints one
// line per event until its time is up or, with --until, until it has
// discovered that peer.
//   mdns_probe [--listen MULTIADDR]... [--seconds N] [--until PEERID] [--ttl SECONDS]
//              [--first-gap-ms N] [--interval-ms N]
// Output: "self <peer id>", then "discovered <peer id> <address>" and
// "expired <peer id> <address>" lines.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "net/core/identity.h"
#include "net/mdns/behaviour.h"

using namespace orvik::net;

int main(int argc, char** argv) {
  std::vector<Multiaddr> listen;
  int seconds = 10;
  std::string until;
  mdns::Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--listen") {
      auto address = Multiaddr::parse(argv[i + 1]);
      if (!address) {
        std::fprintf(stderr, "bad address %s\n", argv[i + 1]);
        return 2;
      }
      listen.push_back(*address);
    } else if (flag == "--seconds") {
      seconds = std::atoi(argv[i + 1]);
    } else if (flag == "--until") {
      until = argv[i + 1];
    } else if (flag == "--ttl") {
      settings.record_ttl = std::chrono::seconds(std::atoi(argv[i + 1]));
    } else if (flag == "--first-gap-ms") {
      settings.timing.first_gap = std::chrono::milliseconds(std::atoi(argv[i + 1]));
    } else if (flag == "--interval-ms") {
      settings.timing.query_interval = std::chrono::milliseconds(std::atoi(argv[i + 1]));
    }
  }
  auto key = Ed25519KeyPair::generate();
  if (!key) return 2;
  PeerId self = PeerId::from_public_key(key->public_key());
  std::printf("self %s\n", self.to_base58().c_str());
  std::fflush(stdout);

  asio::io_context io;
  auto created = mdns::Behaviour::create(io.get_executor(), self, settings);
  if (!created) {
    std::fprintf(stderr, "mdns: %s\n", created.error().message().c_str());
    return 1;
  }
  auto mdns = std::move(*created);
  for (std::size_t i = 0; i < listen.size(); ++i)
    mdns->on_swarm_event(swarm::NewListenAddr{swarm::ListenerId{1}, listen[i]});

  bool done = false;
  std::function<void()> drain;
  swarm::Waker waker = [&] { asio::post(io, [&] { drain(); }); };
  drain = [&] {
    while (auto event = mdns->poll_event(waker)) {
      const char* kind = std::holds_alternative<mdns::Discovered>(*event) ? "discovered" : "expired";
      const auto& peers = std::holds_alternative<mdns::Discovered>(*event) ? std::get<mdns::Discovered>(*event).peers
                                                                           : std::get<mdns::Expired>(*event).peers;
      for (const auto& [peer, address] : peers) {
        std::printf("%s %s %s\n", kind, peer.to_base58().c_str(), address.to_string().c_str());
        if (!until.empty() && peer.to_base58() == until && kind[0] == 'd') done = true;
      }
      std::fflush(stdout);
    }
    if (done) io.stop();
  };
  asio::post(io, drain);
  asio::steady_timer deadline(io, std::chrono::seconds(seconds));
  deadline.async_wait([&](std::error_code) { io.stop(); });
  io.run();
  mdns.reset();
  return 0;
}
