// P2PEngine: the node's whole life. engine_task builds the engine with a fresh
// identity (printing its peer id), makes it listen on all IPv4 interfaces and
// then handles the swarm's events one at a time, for ever: a line for each
// listen address, a dial and a line for each discovered (peer, address) pair,
// and a block of BLOCK_SIZE zero bytes for every block request, with a line
// before and after. Lines go to `log_tx`; while the channel is full the swarm
// is not polled. The engine dials nothing else and never sends a request.
//
// Threads: one task, spawned once. The program spawns it on the node's thread
// (p2p::NodeThread), where the swarm, its connections and discovery then all
// run; on a multi-threaded run time it works as well (best spawned on a
// strand), the connections then running on the other threads.
#ifndef ORVIK_P2P_ENGINE_H_
#define ORVIK_P2P_ENGINE_H_

#include <atomic>
#include <cstddef>
#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/expected.h"
#include "net/mdns/behaviour.h"
#include "net/swarm/swarm.h"
#include "p2p/log_channel.h"

namespace orvik::p2p {

inline constexpr std::size_t BLOCK_SIZE = 65'536;
inline constexpr std::string_view LISTEN_ADDRESS = "/ip4/0.0.0.0/tcp/0";

// What a test may change about the engine's surroundings; the program uses the
// defaults.
struct EngineEnvironment {
  std::ostream* out = &std::cout;  // where the peer-id line goes
  net::mdns::Settings mdns;        // discovery's interface source and timing
};

class P2PEngine {
 public:
  // Generates the identity, prints "Meu Peer ID Local (E2EE Pronto): PeerId(...)"
  // and builds transport, behaviour and swarm. Listens on nothing yet.
  static base::expected<std::unique_ptr<P2PEngine>, std::error_code> create(asio::any_io_executor executor,
                                                                            EngineEnvironment environment = {});

  // Listens on LISTEN_ADDRESS and handles events for ever.
  static asio::awaitable<void> run_loop(std::unique_ptr<P2PEngine> engine, LogSender log_tx);

  net::swarm::Swarm& swarm() { return *swarm_; }

 private:
  P2PEngine(std::unique_ptr<net::swarm::Swarm> swarm, std::shared_ptr<std::atomic<std::size_t>> active_serving)
      : swarm_(std::move(swarm)), active_serving_(std::move(active_serving)) {}

  asio::awaitable<void> handle(net::swarm::Event event, const LogSender& log_tx);

  std::unique_ptr<net::swarm::Swarm> swarm_;
  // Block requests being answered; shown only in the engine's own lines.
  std::shared_ptr<std::atomic<std::size_t>> active_serving_;
};

// The body of the engine's task: returns only when the engine cannot be built
// (silently; dropping log_tx then ends the log channel).
asio::awaitable<void> engine_task(LogSender log_tx, EngineEnvironment environment = {});

}  // namespace orvik::p2p

#endif  // ORVIK_P2P_ENGINE_H_
