/*
 * Builds the P2P node and runs its event loop. create() makes a fresh Ed25519 identity, derives
 * the peer id from it, and assembles the transport, behaviour and swarm with the node construction
 * helpers. run_loop() listens on LISTEN_ADDRESS and hands every swarm event to handle(). That
 * method dials peers found by mDNS, answers each inbound block request with a zero-filled block of
 * BLOCK_SIZE bytes, and sends status lines to the log channel.
 */
#include "p2p/engine.h"

#include <string>
#include <vector>

#include <asio/this_coro.hpp>

#include "net/core/identity.h"
#include "p2p/file_transfer.h"
#include "p2p/node_construction.h"

namespace orvik::p2p {

base::expected<std::unique_ptr<P2PEngine>, std::error_code> P2PEngine::create(asio::any_io_executor executor,
                                                                              EngineEnvironment environment) {
  // A fresh key pair on each call, so the peer id differs on every start. A failed generation is
  // reported as not_enough_memory.
  auto identity = net::Ed25519KeyPair::generate();
  if (!identity) return base::unexpected(std::make_error_code(std::errc::not_enough_memory));
  const net::PeerId local_peer_id = net::PeerId::from_public_key(identity->public_key());
  *environment.out << "Meu Peer ID Local (E2EE Pronto): " << local_peer_id.debug_text() << std::endl;
  // Counter held through a shared_ptr to an atomic; handle() reads it for its log lines.
  auto active_serving = std::make_shared<std::atomic<std::size_t>>(0);

  auto transport = build_transport(*identity);
  // Each construction step that fails stops creation and returns its own error unchanged.
  if (!transport) return base::unexpected(transport.error());
  auto behaviour = build_behaviour(*identity, local_peer_id, executor, std::move(environment.mdns));
  if (!behaviour) return base::unexpected(behaviour.error());
  auto config = configure_swarm();
  auto swarm = build_swarm(executor, std::move(*transport), std::move(*behaviour), *identity, config);
  return std::unique_ptr<P2PEngine>(new P2PEngine(std::move(swarm), std::move(active_serving)));
}

// The coroutine owns the engine. The loop has no exit, so it runs until the coroutine is cancelled
// or an exception leaves it.
asio::awaitable<void> P2PEngine::run_loop(std::unique_ptr<P2PEngine> engine, LogSender log_tx) {
  if (auto address = net::Multiaddr::parse(LISTEN_ADDRESS)) {
    engine->swarm_->listen(*address);  // a failure is ignored: the loop runs without a listener
  }
  for (;;) {
    net::swarm::Event event = co_await engine->swarm_->next_event();
    // Events are handled one at a time: the next one is not taken until handle(), including its
    // log sends, finishes.
    co_await engine->handle(std::move(event), log_tx);
  }
}

// Acts only on listen addresses, mDNS discoveries and inbound file-transfer requests. Any other
// event, or a payload of another type, returns with no effect.
asio::awaitable<void> P2PEngine::handle(net::swarm::Event event, const LogSender& log_tx) {
  // A line the receiver can no longer take is dropped; the engine goes on.
  if (auto* listen = std::get_if<net::swarm::NewListenAddr>(&event)) {
    co_await log_tx.send("Rede Secura P2P ativa em: " + listen->address.to_string());
    co_return;
  }
  auto* behaviour_event = std::get_if<net::swarm::BehaviourEvent>(&event);
  if (behaviour_event == nullptr) co_return;
  auto* orvik_event = behaviour_event->event.get<OrvikBehaviourEvent>();
  if (orvik_event == nullptr) co_return;

  if (auto* mdns = std::get_if<OrvikBehaviourEvent::Mdns>(&orvik_event->value)) {
    auto* discovered = mdns->event.get<net::mdns::Event>();
    if (discovered == nullptr) co_return;
    auto* batch = std::get_if<net::mdns::Discovered>(discovered);
    if (batch == nullptr) co_return;  // expiries change nothing
    // Each discovered address is dialed in turn, and one log line is sent per peer.
    for (const auto& [peer, address] : batch->peers) {
      swarm_->dial(address);  // no peer id beside the address; a refused dial is ignored
      co_await log_tx.send("Peer conectado com criptografia Noise: " + peer.debug_text());
    }
    co_return;
  }

  if (auto* files = std::get_if<OrvikBehaviourEvent::FileTransfer>(&orvik_event->value)) {
    auto* transfer = files->event.get<FileTransferEvent>();
    if (transfer == nullptr) co_return;
    auto* inbound = std::get_if<FileTransferInboundRequest>(transfer);
    if (inbound == nullptr) co_return;
    // send_response runs without a co_await between the increment and decrement, so with no other
    // request in flight the two lines report 1 and then 0.
    active_serving_->fetch_add(1);
    co_await log_tx.send("Downloads ativos na rede: " + std::to_string(active_serving_->load()));
    // The request's file_hash and block_index are not read: every block is zeros.
    BlockResponse block{std::vector<std::uint8_t>(BLOCK_SIZE, 0)};
    FileTransfer::send_response(std::move(inbound->channel), std::move(block));
    active_serving_->fetch_sub(1);
    co_await log_tx.send("Downloads ativos na rede: " + std::to_string(active_serving_->load()));
  }
}

asio::awaitable<void> engine_task(LogSender log_tx, EngineEnvironment environment) {
  auto executor = co_await asio::this_coro::executor;
  auto engine = P2PEngine::create(executor, std::move(environment));
  // If creation fails, the task ends without logging anything.
  if (!engine) co_return;
  co_await P2PEngine::run_loop(std::move(*engine), std::move(log_tx));
}

}  // namespace orvik::p2p
