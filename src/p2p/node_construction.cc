/*
 * Defines the node's build steps: Noise settings from the identity inside a Noise-then-Yamux
 * upgrade, the three behaviour members joined into an OrvikBehaviour, the swarm settings, and the
 * swarm built from those products.
 */
#include "p2p/node_construction.h"

#include "net/gossipsub/behaviour.h"
#include "net/noise/channel.h"
#include "net/upgrade/noise_yamux.h"
#include "p2p/file_transfer.h"

namespace orvik::p2p {

base::expected<std::shared_ptr<net::ConnectionUpgrade>, std::error_code> build_transport(
    const net::Ed25519KeyPair& identity) {
  auto noise = net::noise::Config::create(identity);
  // Any Noise setup failure collapses to invalid_argument.
  if (!noise) return base::unexpected(std::make_error_code(std::errc::invalid_argument));
  return std::shared_ptr<net::ConnectionUpgrade>(std::make_shared<net::upgrade::NoiseYamux>(std::move(*noise)));
}

base::expected<std::unique_ptr<OrvikBehaviour>, std::error_code> build_behaviour(
    const net::Ed25519KeyPair& identity, const net::PeerId& local_peer_id, asio::any_io_executor executor,
    net::mdns::Settings mdns_settings) {
  auto gossipsub = std::make_unique<net::gossipsub::Behaviour>(identity, executor);
  // Discovery is the only member whose creation is checked; its error code is returned unchanged,
  // and the gossipsub member already built is freed on return.
  auto mdns = net::mdns::Behaviour::create(executor, local_peer_id, std::move(mdns_settings));
  if (!mdns) return base::unexpected(mdns.error());
  auto file_transfer = std::make_unique<FileTransfer>();
  // The argument order fixes each member's index in OrvikBehaviour, which must match
  // BehaviourMember.
  return std::make_unique<OrvikBehaviour>(std::move(gossipsub), std::move(*mdns), std::move(file_transfer));
}

net::swarm::Config configure_swarm(net::swarm::Config defaults) {
  defaults.idle_connection_timeout = IDLE_CONNECTION_TIMEOUT;
  return defaults;
}

std::unique_ptr<net::swarm::Swarm> build_swarm(asio::any_io_executor executor,
                                               std::shared_ptr<net::ConnectionUpgrade> transport,
                                               std::unique_ptr<OrvikBehaviour> behaviour,
                                               const net::Ed25519KeyPair& identity, net::swarm::Config config) {
  // The set-up time-out overrides whatever config carries, while the idle time-out comes from
  // configure_swarm; the local peer id derives from the same identity the transport signs with.
  config.connection_setup_timeout = CONNECTION_SETUP_TIMEOUT;
  return std::make_unique<net::swarm::Swarm>(std::move(executor), net::PeerId::from_public_key(identity.public_key()),
                                             std::move(transport), std::move(behaviour), config);
}

}  // namespace orvik::p2p
