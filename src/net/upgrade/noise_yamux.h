// NoiseYamux: the node's connection upgrade. Dialer: multistream
// "/noise" (lazy), Noise initiator, multistream "/yamux/1.0.0" (lazy), Yamux
// client. Listener: the same as responder and Yamux server. One per
// transport; its noise::Config (static key, signed payload) is shared by all
// connections. Thread-safe: upgrades run concurrently on their own strands.
#ifndef ORVIK_NET_UPGRADE_NOISE_YAMUX_H_
#define ORVIK_NET_UPGRADE_NOISE_YAMUX_H_

#include "net/core/connection_upgrade.h"
#include "net/noise/channel.h"
#include "net/yamux/multiplexer.h"
#include "net/yamux/session.h"

namespace orvik::net::upgrade {

class NoiseYamux final : public ConnectionUpgrade {
 public:
  explicit NoiseYamux(noise::Config noise, yamux::Settings yamux_settings = {})
      : noise_(std::move(noise)), yamux_settings_(yamux_settings) {}

  asio::awaitable<base::expected<UpgradedConnection, std::error_code>> upgrade(
      ByteStreamPtr raw, Endpoint role, std::optional<PeerId> expected_peer) override;

 private:
  noise::Config noise_;
  yamux::Settings yamux_settings_;
};

}  // namespace orvik::net::upgrade

#endif  // ORVIK_NET_UPGRADE_NOISE_YAMUX_H_
