// Our node for the connection interop tests: one swarm (TCP, Noise, Yamux)
// with the echo test behaviour, on a multi-threaded run time. It listens on
// 127.0.0.1 or dials the address it is given, and prints one line per thing
// that happens, "KEY value", for the js script to read:
//   LOCAL <our peer id>         LISTEN <address>
//   ESTABLISHED <peer id> <dialer|listener>
//   ECHO <answer to the echo stream we opened>
//   CLOSED <peer id>            INCOMING_ERROR <why>    OUTGOING_ERROR <why>
// Runs until SIGTERM/SIGINT. Usage: connections_peer listen|dial <addr>
//   [--greeting TEXT] (text we send on our own echo stream; none: no stream)
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/strand.hpp>

#include "net/core/identity.h"
#include "net/swarm/swarm.h"
#include "net/upgrade/noise_yamux.h"
#include "support/swarm_echo_behaviour.h"

using namespace orvik::net;

namespace {

std::mutex out_mutex;

void say(const std::string& key, const std::string& value) {
  std::lock_guard lock(out_mutex);
  std::cout << key << ' ' << value << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] == "dial" && args.size() < 2)) {
    std::cerr << "usage: connections_peer listen|dial <addr> [--greeting TEXT]\n";
    return 2;
  }
  std::string greeting;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--greeting") greeting = args[i + 1];
  }

  asio::io_context io;
  auto key = Ed25519KeyPair::generate();
  auto noise = key ? noise::Config::create(*key) : std::nullopt;
  if (!noise) {
    say("ERROR", "no identity");
    return 1;
  }
  swarm::Config config;
  config.idle_connection_timeout = std::chrono::seconds(60);
  swarm::Swarm swarm(io.get_executor(), noise->local_peer_id(), std::make_shared<upgrade::NoiseYamux>(*noise),
                     std::make_unique<EchoBehaviour>(greeting, false), config);
  say("LOCAL", swarm.local_peer_id().to_base58());

  if (args[0] == "listen") {
    if (auto r = swarm.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")); !r) {
      say("ERROR", r.error().message());
      return 1;
    }
  } else {
    auto address = Multiaddr::parse(args[1]);
    if (!address) {
      say("ERROR", "bad address");
      return 1;
    }
    if (auto ec = swarm.dial(*address)) say("OUTGOING_ERROR", ec.message());
  }

  asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<void> {
    for (;;) {
      swarm::Event event = co_await swarm.next_event();
      if (auto* e = std::get_if<swarm::NewListenAddr>(&event)) {
        say("LISTEN", e->address.to_string());
      } else if (auto* e = std::get_if<swarm::ConnectionEstablished>(&event)) {
        say("ESTABLISHED", e->peer.to_base58() + (e->endpoint == Endpoint::kDialer ? " dialer" : " listener"));
      } else if (auto* e = std::get_if<swarm::ConnectionClosed>(&event)) {
        say("CLOSED", e->peer.to_base58());
      } else if (auto* e = std::get_if<swarm::IncomingConnectionError>(&event)) {
        say("INCOMING_ERROR", e->error.message());
      } else if (auto* e = std::get_if<swarm::OutgoingConnectionError>(&event)) {
        say("OUTGOING_ERROR", e->error.message());
      } else if (auto* e = std::get_if<swarm::BehaviourEvent>(&event)) {
        if (auto* answer = e->event.get<EchoAnswer>()) say("ECHO", answer->text);
      }
    }
  }, asio::detached);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](std::error_code, int) { io.stop(); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  return 0;
}
