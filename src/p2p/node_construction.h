// How the peer node is put together: the transport upgrade (Noise over TCP,
// then Yamux), the composed behaviour with its three members and their
// settings, the swarm settings and the swarm. Called once per engine start by
// P2PEngine::create, in this order: build_transport, build_behaviour,
// configure_swarm, build_swarm. Errors come back as values and are never shown.
#ifndef ORVIK_P2P_NODE_CONSTRUCTION_H_
#define ORVIK_P2P_NODE_CONSTRUCTION_H_

#include <chrono>
#include <memory>
#include <system_error>

#include <asio/any_io_executor.hpp>

#include "base/expected.h"
#include "net/core/connection_upgrade.h"
#include "net/core/identity.h"
#include "net/mdns/behaviour.h"
#include "net/swarm/swarm.h"
#include "p2p/orvik_behaviour.h"

namespace orvik::p2p {

inline constexpr std::chrono::seconds CONNECTION_SETUP_TIMEOUT{10};
inline constexpr std::chrono::seconds IDLE_CONNECTION_TIMEOUT{60};

// The Noise settings (a fresh X25519 static key signed by `identity`) inside
// the TCP -> Noise -> Yamux upgrade. Fails when the identity cannot sign.
base::expected<std::shared_ptr<net::ConnectionUpgrade>, std::error_code> build_transport(
    const net::Ed25519KeyPair& identity);

// gossipsub (signed by `identity`, default settings), mdns (IPv4, record life
// 360 s, query interval 300 s) and file_transfer (the block protocol), in that
// order. Fails when discovery cannot watch the interface addresses.
base::expected<std::unique_ptr<OrvikBehaviour>, std::error_code> build_behaviour(
    const net::Ed25519KeyPair& identity, const net::PeerId& local_peer_id, asio::any_io_executor executor,
    net::mdns::Settings mdns_settings = {});

// The stack's defaults with the idle connection time-out set.
net::swarm::Config configure_swarm(net::swarm::Config defaults = {});

// The swarm over `transport` (bounded by the set-up time-out both ways) with
// the local peer id derived from `identity`. Cannot fail.
std::unique_ptr<net::swarm::Swarm> build_swarm(asio::any_io_executor executor,
                                               std::shared_ptr<net::ConnectionUpgrade> transport,
                                               std::unique_ptr<OrvikBehaviour> behaviour,
                                               const net::Ed25519KeyPair& identity, net::swarm::Config config);

}  // namespace orvik::p2p

#endif  // ORVIK_P2P_NODE_CONSTRUCTION_H_
