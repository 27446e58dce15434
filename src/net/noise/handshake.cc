/*
 * Runs the XX pattern as a symmetric state. h_ is the running transcript hash, ck_ is the chaining
 * key, and cipher_ holds the key from the latest agreement. Each token either appends a public key
 * and hashes it, or performs a DH whose secret hkdf2 folds into ck_ and a fresh cipher key. step_
 * counts messages, and any failure sets failed_, after which no later call succeeds.
 */
#include "net/noise/handshake.h"

#include <algorithm>

namespace orvik::net::noise {

Handshake::Handshake(Role role, X25519KeyPair static_key, X25519KeyPair ephemeral)
    : role_(role), static_key_(std::move(static_key)), ephemeral_(std::move(ephemeral)) {
  // The name is exactly 32 bytes long, so it is the initial hash itself.
  static_assert(kProtocolName.size() == kHashBytes);
  std::copy(kProtocolName.begin(), kProtocolName.end(), h_.begin());
  ck_ = h_;
  mix_hash({});  // empty prologue
}

bool Handshake::my_turn() const {
  // Messages 0 and 2 are the initiator's, message 1 the responder's.
  const bool initiator_turn = step_ != 1;
  // For example, the responder at step 1 sees initiator_turn false, which matches its role, so it
  // may write. From step 3 on, neither side may write.
  return !failed_ && step_ < 3 && initiator_turn == (role_ == Role::kInitiator);
}

void Handshake::mix_hash(std::span<const std::uint8_t> data) { h_ = sha256(h_, data); }

bool Handshake::mix_key_dh(const X25519KeyPair& local, const Key& remote) {
  const auto secret = local.agree(remote);
  if (!secret) return false;
  // hkdf2 splits the secret into the next chaining key and a cipher key; initialize_key also
  // resets the nonce to 0.
  auto [ck, key] = hkdf2(ck_, *secret);
  ck_ = ck;
  cipher_.initialize_key(key);
  return true;
}

bool Handshake::encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  if (!cipher_.encrypt_with_ad(h_, plaintext, out)) return false;
  // Only the bytes just appended (ciphertext and tag) enter the hash, after the old h_ has served
  // as associated data.
  mix_hash(std::span(out).subspan(start));
  return true;
}

bool Handshake::decrypt_and_hash(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& out) {
  if (!cipher_.decrypt_with_ad(h_, ciphertext, out)) return false;
  // The ciphertext, not the plaintext, is hashed, to match the writer. Hashing waits until after
  // decryption because the old h_ is the associated data.
  mix_hash(ciphertext);
  return true;
}

std::optional<std::vector<std::uint8_t>> Handshake::write_message(std::span<const std::uint8_t> payload) {
  if (!my_turn()) return std::nullopt;
  std::vector<std::uint8_t> out;
  bool ok = true;
  const bool initiator = role_ == Role::kInitiator;
  switch (step_) {
    case 0:  // -> e
      out.insert(out.end(), ephemeral_.public_key().begin(), ephemeral_.public_key().end());
      mix_hash(ephemeral_.public_key());
      break;
    case 1:  // <- e, ee, s, es
      out.insert(out.end(), ephemeral_.public_key().begin(), ephemeral_.public_key().end());
      mix_hash(ephemeral_.public_key());
      // The steps run in order: ee, then our static key encrypted under that key (48 bytes), then
      // es using our static key and the initiator's ephemeral key.
      ok = mix_key_dh(ephemeral_, *remote_ephemeral_) && encrypt_and_hash(static_key_.public_key(), out) &&
           mix_key_dh(static_key_, *remote_ephemeral_);
      break;
    case 2:  // -> s, se
      ok = initiator && encrypt_and_hash(static_key_.public_key(), out) && mix_key_dh(static_key_, *remote_ephemeral_);
      break;
  }
  ok = ok && encrypt_and_hash(payload, out);
  // A message over 65,535 bytes cannot be framed, so it fails the handshake just as a crypto error
  // does.
  if (!ok || out.size() > kMaxMessage) {
    failed_ = true;
    return std::nullopt;
  }
  ++step_;
  return out;
}

std::optional<std::vector<std::uint8_t>> Handshake::read_message(std::span<const std::uint8_t> message) {
  // my_turn() being true means this side should be writing, so a message read at that point is out
  // of turn.
  if (failed_ || step_ >= 3 || my_turn() || message.size() > kMaxMessage) {
    failed_ = true;
    return std::nullopt;
  }
  auto take_key = [&message](Key& key) {
    if (message.size() < key.size()) return false;
    std::copy_n(message.begin(), key.size(), key.begin());
    message = message.subspan(key.size());
    return true;
  };
  // The encrypted static key: 32 bytes and the tag, once a key is set.
  auto take_static = [&]() {
    // In steps 1 and 2, ee has already set a key, so this is 48 bytes.
    const std::size_t length = kKeyBytes + (cipher_.has_key() ? kTagBytes : 0);
    if (message.size() < length) return false;
    std::vector<std::uint8_t> plain;
    if (!decrypt_and_hash(message.first(length), plain) || plain.size() != kKeyBytes) return false;
    Key rs{};
    std::copy(plain.begin(), plain.end(), rs.begin());
    remote_static_ = rs;
    message = message.subspan(length);
    return true;
  };
  bool ok = true;
  Key re{};
  switch (step_) {
    case 0:  // -> e (responder reads)
      ok = take_key(re);
      if (ok) {
        remote_ephemeral_ = re;
        mix_hash(re);
      }
      break;
    case 1:  // <- e, ee, s, es (initiator reads)
      ok = take_key(re);
      if (ok) {
        remote_ephemeral_ = re;
        mix_hash(re);
        // The steps run in order: ee, then decrypting the responder's static key, then es. Message
        // 1 thus holds 32 + 48 bytes before the payload.
        ok = mix_key_dh(ephemeral_, re) && take_static() && mix_key_dh(ephemeral_, *remote_static_);
      }
      break;
    case 2:  // -> s, se (responder reads)
      ok = take_static() && mix_key_dh(ephemeral_, *remote_static_);
      break;
  }
  std::vector<std::uint8_t> payload;
  // Whatever remains is the payload. It is in clear at step 0 and carries at least a 16-byte tag
  // after that.
  ok = ok && decrypt_and_hash(message, payload);
  if (!ok) {
    failed_ = true;
    return std::nullopt;
  }
  ++step_;
  return payload;
}

TransportKeys Handshake::split() {
  // With empty input, k1 encrypts initiator-to-responder traffic and k2 the reverse; both start at
  // nonce 0.
  auto [k1, k2] = hkdf2(ck_, {});
  TransportKeys keys;
  // The first key encrypts what the initiator sends.
  keys.send.initialize_key(role_ == Role::kInitiator ? k1 : k2);
  keys.receive.initialize_key(role_ == Role::kInitiator ? k2 : k1);
  return keys;
}

}  // namespace orvik::net::noise
