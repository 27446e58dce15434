// Our node with only the block protocol member, for the interop tests and the
// benchmark. Runs the swarm on one io_context with --threads workers (by
// default one per hardware thread); with --threads 1 on a network thread, as
// the program runs its node.
//   block_node serve [--quiet] [--threads N]
//     listens on 127.0.0.1, prints "listen <multiaddr>/p2p/<id>", answers every
//     request with 65,536 zero bytes as the engine does, and prints "request
//     <file_hash> <block_index>", "sent" and "failure <kind> <detail>" lines
//     (not with --quiet), and "peers <n>" as connections come and go.
//   block_node request <multiaddr with /p2p> <count> [--threads N]
//     makes one warm-up exchange, then <count> exchanges one after the other
//     and prints "exchanges <count> seconds <s> per_second <rate>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/allocator_tuning.h"
#include "net/core/identity.h"
#include "net/runtime/network_thread.h"
#include "net/noise/channel.h"
#include "net/runtime/serial_executor.h"
#include "net/swarm/swarm.h"
#include "net/upgrade/noise_yamux.h"
#include "p2p/file_transfer.h"

using namespace orvik;

namespace {

const char* kind_name(net::request_response::RequestFailureKind kind) {
  switch (kind) {
    case net::request_response::RequestFailureKind::kTimeout: return "timeout";
    case net::request_response::RequestFailureKind::kConnectionClosed: return "connection-closed";
    case net::request_response::RequestFailureKind::kDialFailure: return "dial-failure";
    case net::request_response::RequestFailureKind::kUnsupportedProtocols: return "unsupported-protocols";
    case net::request_response::RequestFailureKind::kIo: return "io";
    case net::request_response::RequestFailureKind::kMalformed: return "malformed";
    case net::request_response::RequestFailureKind::kResponseOmission: return "response-omission";
  }
  return "?";
}

void line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

asio::awaitable<void> serve(net::swarm::Swarm& swarm, bool quiet) {
  auto& member = static_cast<p2p::FileTransfer&>(swarm.behaviour());
  (void)member;
  auto listened = swarm.listen(*net::Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
  if (!listened) {
    line("error " + listened.error().message());
    std::exit(1);
  }
  for (;;) {
    net::swarm::Event event = co_await swarm.next_event();
    if (auto* addr = std::get_if<net::swarm::NewListenAddr>(&event)) {
      line("listen " + addr->address.with_peer_id(swarm.local_peer_id()).to_string());
    } else if (std::holds_alternative<net::swarm::ConnectionEstablished>(event) ||
               std::holds_alternative<net::swarm::ConnectionClosed>(event)) {
      line("peers " + std::to_string(swarm.established_count()));
    } else if (auto* b = std::get_if<net::swarm::BehaviourEvent>(&event)) {
      auto* ft = b->event.get<p2p::FileTransferEvent>();
      if (!ft) continue;
      if (auto* in = std::get_if<p2p::FileTransferInboundRequest>(ft)) {
        if (!quiet) line("request " + in->request.file_hash + " " + std::to_string(in->request.block_index));
        p2p::FileTransfer::send_response(std::move(in->channel),
                                         p2p::BlockResponse{std::vector<std::uint8_t>(65536, 0)});
      } else if (auto* f = std::get_if<p2p::FileTransferInboundFailure>(ft)) {
        if (!quiet) line(std::string("failure ") + kind_name(f->error.kind) + " " + f->error.detail.substr(0, 120));
      } else if (std::holds_alternative<p2p::FileTransferResponseSent>(*ft)) {
        if (!quiet) line("sent");
      }
    }
  }
}

asio::awaitable<void> request(net::swarm::Swarm& swarm, net::Multiaddr target, int count) {
  auto& member = static_cast<p2p::FileTransfer&>(swarm.behaviour());
  auto peer = target.peer_id();
  if (!peer) {
    line("error the address names no peer");
    std::exit(2);
  }
  member.add_address(*peer, target.without_peer_id());
  auto exchange = [&]() -> asio::awaitable<bool> {
    member.send_request(*peer, p2p::BlockRequest{"bench", 1});
    for (;;) {
      net::swarm::Event event = co_await swarm.next_event();
      auto* b = std::get_if<net::swarm::BehaviourEvent>(&event);
      if (!b) continue;
      auto* ft = b->event.get<p2p::FileTransferEvent>();
      if (!ft) continue;
      if (auto* r = std::get_if<p2p::FileTransferResponse>(ft)) co_return r->response.data.size() == 65536;
      if (auto* f = std::get_if<p2p::FileTransferOutboundFailure>(ft)) {
        line(std::string("failure ") + kind_name(f->error.kind) + " " + f->error.detail);
        co_return false;
      }
    }
  };
  if (!co_await exchange()) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    if (!co_await exchange()) std::exit(1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char text[160];
  std::snprintf(text, sizeof text, "exchanges %d seconds %.3f per_second %.1f", count, seconds, count / seconds);
  line(text);
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: block_node serve [--quiet] [--threads N] | request <multiaddr> <count> [--threads N]\n");
    return 2;
  }
  std::string mode = argv[1];
  unsigned thread_count = std::max(1u, std::thread::hardware_concurrency());
  bool quiet = false;
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--threads" && i + 1 < argc) {
      thread_count = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else {
      positional.push_back(arg);
    }
  }
  app::tune_allocator_for_block_traffic();
  auto key = net::Ed25519KeyPair::generate();
  auto noise = key ? net::noise::Config::create(*key) : std::nullopt;
  if (!noise) return 1;
  // One thread: the program's network thread. More: one io_context run by
  // that many workers, each connection on a strand.
  std::optional<net::NetworkThread> node;
  asio::io_context io;
  asio::any_io_executor executor = io.get_executor();
  if (thread_count == 1) executor = node.emplace().executor();
  net::swarm::Config config;
  config.idle_connection_timeout = std::chrono::seconds(60);
  net::swarm::Swarm swarm(executor, noise->local_peer_id(), std::make_shared<net::upgrade::NoiseYamux>(*noise),
                          std::make_unique<p2p::FileTransfer>(), config);
  if (mode == "serve") {
    asio::co_spawn(net::serial_executor(executor), serve(swarm, quiet), asio::detached);
  } else if (mode == "request" && positional.size() >= 2) {
    auto target = net::Multiaddr::parse(positional[0]);
    if (!target) return 2;
    asio::co_spawn(net::serial_executor(executor), request(swarm, *target, std::atoi(positional[1].c_str())),
                   asio::detached);
  } else {
    return 2;
  }
  if (node) {  // the tasks end the process
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < thread_count; ++i) threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
}
