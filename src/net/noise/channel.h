// The libp2p Noise secure channel ("/noise", Noise_XX_25519_ChaChaPoly_SHA256):
// secure_outbound / secure_inbound run the handshake over a raw ByteStream
// and hand back an encrypted ByteStream and the remote's peer id, or the
// error (the raw stream is then aborted).
// Config is made once per transport (it holds that run's X25519 static
// key and signed payload) and shared, read-only, by every connection.
// The secure stream frames its data as <2-byte big-endian length><ciphertext>
// (at most 65,535 bytes, so 65,519 bytes of data a frame); reads and writes
// are independent (full duplex) under the ByteStream contract. A frame that
// fails to decrypt, a stream ending inside a frame or a spent nonce fails the
// channel for good and aborts the stream beneath.
#ifndef ORVIK_NET_NOISE_CHANNEL_H_
#define ORVIK_NET_NOISE_CHANNEL_H_

#include <memory>
#include <optional>
#include <string_view>

#include "base/expected.h"
#include "net/core/byte_stream.h"
#include "net/core/identity.h"
#include "net/noise/crypto.h"
#include "net/noise/error.h"
#include "net/core/peer_id.h"

namespace orvik::net::noise {

inline constexpr std::string_view kProtocolId = "/noise";

class Config {
 public:
  // A fresh X25519 static key signed by `identity`; nothing if signing fails.
  static std::optional<Config> create(const Ed25519KeyPair& identity);
  // As create(), but the static key is signed by `signer` while the payload
  // names `identity`: a peer whose signature must be refused. For tests.
  static std::optional<Config> create_with_foreign_signature(const Ed25519KeyPair& identity,
                                                             const Ed25519KeyPair& signer);

  const PeerId& local_peer_id() const { return state_->local_peer_id; }
  const Key& static_public_key() const { return state_->static_key.public_key(); }

 private:
  struct State {
    X25519KeyPair static_key;
    std::vector<std::uint8_t> payload;
    PeerId local_peer_id;
  };
  explicit Config(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  friend struct ConfigAccess;
  std::shared_ptr<const State> state_;
};

struct SecureChannel {
  ByteStreamPtr stream;  // the secure channel
  PeerId remote;         // the remote's peer id, from its handshake payload
};

// Runs the handshake as initiator. With `expected_remote`, a remote with any
// other peer id is refused (Error::kPeerIdMismatch).
asio::awaitable<base::expected<SecureChannel, std::error_code>> secure_outbound(
    ByteStreamPtr raw, const Config& config, std::optional<PeerId> expected_remote = std::nullopt);
// Runs the handshake as responder.
asio::awaitable<base::expected<SecureChannel, std::error_code>> secure_inbound(ByteStreamPtr raw,
                                                                               const Config& config);

}  // namespace orvik::net::noise

#endif  // ORVIK_NET_NOISE_CHANNEL_H_
