// ConnectionUpgrade: how the swarm turns a raw TCP stream into an
// authenticated, multiplexed connection with a known remote peer. The node's
// own is upgrade::NoiseYamux (upgrade/noise_yamux.h); tests may supply another.
// Called on the new connection's strand; the swarm bounds it with the set-up
// time-out (cancelling it). It gives the connection or the error.
#ifndef ORVIK_NET_CORE_CONNECTION_UPGRADE_H_
#define ORVIK_NET_CORE_CONNECTION_UPGRADE_H_

#include <memory>
#include <optional>
#include <system_error>

#include <asio/awaitable.hpp>

#include "base/expected.h"
#include "net/core/byte_stream.h"
#include "net/core/endpoint.h"
#include "net/core/muxed_connection.h"
#include "net/core/peer_id.h"

namespace orvik::net {

struct UpgradedConnection {
  PeerId peer;                               // the authenticated remote
  std::shared_ptr<MuxedConnection> session;  // started
};

class ConnectionUpgrade {
 public:
  virtual ~ConnectionUpgrade() = default;
  // kDialer: this node dialled (initiator, Yamux client); kListener: it
  // accepted (responder, Yamux server). With `expected_peer`, any other
  // remote is refused.
  virtual asio::awaitable<base::expected<UpgradedConnection, std::error_code>> upgrade(
      ByteStreamPtr raw, Endpoint role, std::optional<PeerId> expected_peer) = 0;
};

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_CONNECTION_UPGRADE_H_
