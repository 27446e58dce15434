/*
 * Upgrades a raw byte stream into a multiplexed session in four awaited steps: multistream
 * negotiation of Noise, the Noise handshake (initiator when dialing, responder when listening),
 * multistream negotiation of Yamux over the secured stream, then a Yamux session started on the
 * raw stream's executor. Each step consumes the stream the previous one returned, and the first
 * failure ends the upgrade with that step's error.
 */
#include "net/upgrade/noise_yamux.h"

#include <string>
#include <vector>

#include "net/multistream/negotiation.h"

namespace orvik::net::upgrade {

asio::awaitable<base::expected<UpgradedConnection, std::error_code>> NoiseYamux::upgrade(
    ByteStreamPtr raw, Endpoint role, std::optional<PeerId> expected_peer) {
  const bool dialer = role == Endpoint::kDialer;
  // The connection's strand, taken from the raw stream: the layers above it
  // all run there.
  const asio::any_io_executor strand = raw->executor();
  // Offers exactly one protocol id, so each negotiation either agrees on that id or fails.
  auto negotiate = [dialer](ByteStreamPtr stream, std::string protocol) {
    std::vector<std::string> offer;
    offer.push_back(std::move(protocol));
    return dialer ? multistream::dial(std::move(stream), std::move(offer))
                  : multistream::listen(std::move(stream), std::move(offer));
  };

  auto security_negotiation = negotiate(std::move(raw), std::string(noise::kProtocolId));
  // A step that fails has dropped the stream beneath it.
  auto security = co_await std::move(security_negotiation);
  if (!security) co_return base::unexpected(security.error());

  // Only the outbound handshake is given expected_peer to check against.
  auto handshake = dialer ? noise::secure_outbound(std::move(security->stream), noise_, std::move(expected_peer))
                          : noise::secure_inbound(std::move(security->stream), noise_);
  auto secured = co_await std::move(handshake);
  if (!secured) co_return base::unexpected(secured.error());

  auto muxer_negotiation = negotiate(std::move(secured->stream), yamux::kProtocolId);
  auto muxer = co_await std::move(muxer_negotiation);
  if (!muxer) co_return base::unexpected(muxer.error());

  // The dialer becomes the Yamux client and the listener the server, which fixes which side uses
  // odd and which even stream ids.
  auto session = yamux::Session::start(std::move(muxer->stream), dialer ? yamux::Role::kClient : yamux::Role::kServer,
                                       yamux_settings_, strand);
  co_return UpgradedConnection{std::move(secured->remote), std::move(session)};
}

}  // namespace orvik::net::upgrade
