// The Noise XX handshake state machine for Noise_XX_25519_ChaChaPoly_SHA256
// with an empty prologue:  -> e;  <- e, ee, s, es;  -> s, se.
// Pure message processing (no I/O): the caller moves the bytes. The
// initiator calls write, read, write; the responder read, write, read; then
// split() gives the transport cipher states. One task at a time.
#ifndef ORVIK_NET_NOISE_HANDSHAKE_H_
#define ORVIK_NET_NOISE_HANDSHAKE_H_

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "net/noise/crypto.h"

namespace orvik::net::noise {

inline constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";
// Largest Noise message (handshake or transport), and so the largest frame.
inline constexpr std::size_t kMaxMessage = 65535;
inline constexpr std::size_t kMaxPlaintext = kMaxMessage - kTagBytes;

struct TransportKeys {
  CipherState send;
  CipherState receive;
};

class Handshake {
 public:
  enum class Role { kInitiator, kResponder };

  // `ephemeral` is normally fresh for every handshake; passing it in keeps
  // the state machine deterministic for tests.
  Handshake(Role role, X25519KeyPair static_key, X25519KeyPair ephemeral);

  // The next handshake message carrying `payload`; nothing if it is not this
  // side's turn or the crypto fails.
  std::optional<std::vector<std::uint8_t>> write_message(std::span<const std::uint8_t> payload);
  // The payload of the remote's next message; nothing if it is malformed,
  // fails to decrypt or comes out of turn.
  std::optional<std::vector<std::uint8_t>> read_message(std::span<const std::uint8_t> message);

  bool complete() const { return step_ == 3; }
  // The remote static key, known once its "s" token has been read.
  const std::optional<Key>& remote_static() const { return remote_static_; }
  const Hash& handshake_hash() const { return h_; }
  // Valid once complete().
  TransportKeys split();

 private:
  bool my_turn() const;
  void mix_hash(std::span<const std::uint8_t> data);
  bool mix_key_dh(const X25519KeyPair& local, const Key& remote);
  bool encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
  bool decrypt_and_hash(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& out);

  Role role_;
  X25519KeyPair static_key_;
  X25519KeyPair ephemeral_;
  std::optional<Key> remote_static_;
  std::optional<Key> remote_ephemeral_;
  Hash h_{};
  Hash ck_{};
  CipherState cipher_;
  int step_ = 0;  // messages processed so far
  bool failed_ = false;
};

}  // namespace orvik::net::noise

#endif  // ORVIK_NET_NOISE_HANDSHAKE_H_
