/*
 * Secures a raw stream with a Noise handshake and turns it into an encrypted ByteStream.
 * ConfigAccess builds a Config's shared state from a fresh X25519 static key, a payload carrying
 * the identity's public key and a signature over that static key, and the identity's PeerId.
 * run_handshake exchanges three handshake messages framed with a 2-byte big-endian length: the
 * initiator sends one, reads the responder's identity, then sends its own. The FrameBuffer used
 * during the handshake moves into NoiseStream, so bytes that arrived past the last handshake
 * message are decrypted as transport frames. NoiseStream cuts writes into encrypted frames sent in
 * batches, and it hands decrypted frames to reads.
 */
#include "net/noise/channel.h"

#include <algorithm>
#include <cstring>

#include "net/noise/handshake.h"
#include "net/noise/payload.h"

namespace orvik::net::noise {

// Reads a Config's state and builds new Configs for the functions of this file.
struct ConfigAccess {
  static const Config::State& state(const Config& c) { return *c.state_; }
  static std::optional<Config> make(const Ed25519KeyPair& identity, const Ed25519KeyPair& signer) {
    auto static_key = X25519KeyPair::generate();
    if (!static_key) return std::nullopt;
    // The signer signs the new static public key; create uses the identity for both, while the
    // other factory puts the identity's key beside another key's signature.
    const auto sig = signer.sign(static_key_message(static_key->public_key()));
    if (!sig) return std::nullopt;
    HandshakePayload payload;
    payload.identity_key = identity.public_key_record();
    payload.identity_sig.assign(sig->begin(), sig->end());
    // Copies of the Config share this one state through the shared_ptr.
    return Config(std::make_shared<Config::State>(Config::State{
        std::move(*static_key), encode_payload(payload), PeerId::from_public_key(identity.public_key())}));
  }
};

std::optional<Config> Config::create(const Ed25519KeyPair& identity) {
  return ConfigAccess::make(identity, identity);
}

std::optional<Config> Config::create_with_foreign_signature(const Ed25519KeyPair& identity,
                                                            const Ed25519KeyPair& signer) {
  return ConfigAccess::make(identity, signer);
}

namespace {

// A 2-byte length caps a frame body at 65,535 bytes.
constexpr std::size_t kFrameHeader = 2;
constexpr std::size_t kReadChunk = 64 * 1024;
// Frames gathered into one write of the stream beneath.
constexpr std::size_t kWriteBatch = 4 * (kFrameHeader + kMaxMessage);

// Bytes read from the stream beneath, cut into length-prefixed frames.
class FrameBuffer {
 public:
  FrameBuffer() = default;

  std::size_t available() const { return data_.size() - begin_; }

  // The body of the next complete frame, or nothing when more bytes are needed.
  std::optional<std::span<const std::uint8_t>> peek_frame() const {
    if (available() < kFrameHeader) return std::nullopt;
    // Big-endian, e.g. the bytes 0x01 0x00 give 256.
    const std::size_t length = (static_cast<std::size_t>(data_[begin_]) << 8) | data_[begin_ + 1];
    // A complete header with a partial body still needs more bytes.
    if (available() < kFrameHeader + length) return std::nullopt;
    return std::span<const std::uint8_t>(data_).subspan(begin_ + kFrameHeader, length);
  }
  void consume_frame(std::size_t body_length) {
    begin_ += kFrameHeader + body_length;
    // The buffer is emptied once every byte has been consumed, so it does not keep growing.
    if (begin_ == data_.size()) {
      data_.clear();
      begin_ = 0;
    }
  }

  // Reads once from `stream`, appending what comes.
  asio::awaitable<ReadResult> fill(ByteStream& stream) {
    // Consumed bytes are dropped before reading, which moves the data, so a span from peek_frame
    // must not be kept across fill().
    if (begin_ > 0) {
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(begin_));
      begin_ = 0;
    }
    const std::size_t old = data_.size();
    data_.resize(old + kReadChunk);
    auto r = co_await stream.read_some(std::span(data_).subspan(old));
    // On error or end of stream the buffer shrinks back to its old size.
    data_.resize(old + r.value_or(0));
    co_return r;
  }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t begin_ = 0;
};

void append_frame_header(std::vector<std::uint8_t>& out, std::size_t length) {
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length & 0xff));
}

class NoiseStream final : public ByteStream {
 public:
  NoiseStream(ByteStreamPtr inner, TransportKeys keys, FrameBuffer pending)
      : inner_(std::move(inner)), send_(std::move(keys.send)), receive_(std::move(keys.receive)),
        rx_(std::move(pending)) {}

  asio::any_io_executor executor() override { return inner_->executor(); }

  asio::awaitable<ReadResult> read_some(std::span<std::uint8_t> buffer) override {
    // An empty buffer returns 0 without reading, so this zero is not an end of stream.
    if (buffer.empty()) co_return std::size_t{0};
    while (plain_begin_ == plain_.size()) {
      if (read_error_) co_return base::unexpected(read_error_);
      if (auto frame = rx_.peek_frame()) {
        // A frame that fits the caller's buffer is decrypted straight into it.
        const std::size_t body = receive_.plaintext_size(frame->size());
        // Empty frames and frames bigger than the buffer go through plain_; the latter are handed
        // out over several reads.
        if (body > 0 && body <= buffer.size()) {
          if (!receive_.decrypt_into({}, *frame, buffer)) {
            // A failure with the nonce at its maximum is reported as exhaustion; fail_read aborts
            // the inner stream, and the loop returns the stored error on its next pass.
            fail_read(receive_.nonce() == ~std::uint64_t{0} ? Error::kNonceExhausted : Error::kDecryptFailed);
            continue;
          }
          rx_.consume_frame(frame->size());
          co_return body;
        }
        plain_.clear();
        plain_begin_ = 0;
        if (!receive_.decrypt_with_ad({}, *frame, plain_)) {
          fail_read(receive_.nonce() == ~std::uint64_t{0} ? Error::kNonceExhausted : Error::kDecryptFailed);
          continue;
        }
        rx_.consume_frame(frame->size());
        // Looping back checks plain_: an empty frame leaves it empty and the search goes on,
        // otherwise its bytes are copied out below.
        continue;  // an empty frame carries nothing: read on
      }
      auto r = co_await rx_.fill(*inner_);
      if (!r) {
        // The error is kept and returned at the top of the next pass, and on every later read.
        read_error_ = r.error();
      } else if (*r == 0) {
        // End of stream with no partial frame is a clean close; leftover bytes mean a frame was
        // cut short.
        if (rx_.available() == 0) co_return std::size_t{0};  // clean end of stream
        fail_read(Error::kTruncatedFrame);
      }
    }
    const std::size_t n = std::min(buffer.size(), plain_.size() - plain_begin_);
    std::memcpy(buffer.data(), plain_.data() + plain_begin_, n);
    plain_begin_ += n;
    co_return n;
  }

  asio::awaitable<std::error_code> write_all(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      if (write_error_) co_return write_error_;
      out_.clear();
      // A frame of full size must still fit in the batch, so one inner write carries at most four
      // frames.
      while (!data.empty() && out_.size() + kFrameHeader + kMaxMessage <= kWriteBatch) {
        const std::size_t n = std::min(data.size(), kMaxPlaintext);
        // The length in the header covers the ciphertext, i.e. the plaintext plus the tag.
        append_frame_header(out_, n + kTagBytes);
        if (!send_.encrypt_with_ad({}, data.first(n), out_)) {
          // An encryption failure aborts the inner stream, and every later write returns this
          // error.
          write_error_ = Error::kNonceExhausted;
          inner_->abort();
          co_return write_error_;
        }
        data = data.subspan(n);
      }
      if (auto ec = co_await inner_->write_all(out_)) {
        write_error_ = ec;
        co_return ec;
      }
    }
    // Reached at once for empty data, returning any earlier write failure.
    co_return write_error_;
  }

  asio::awaitable<std::error_code> shutdown_write() override {
    // After a failed write, shutdown reports that failure instead of closing the inner stream.
    if (write_error_) co_return write_error_;
    co_return co_await inner_->shutdown_write();
  }

  void abort() override { inner_->abort(); }

 private:
  void fail_read(Error e) {
    read_error_ = e;
    inner_->abort();
  }

  ByteStreamPtr inner_;
  CipherState send_;
  CipherState receive_;
  FrameBuffer rx_;
  std::vector<std::uint8_t> plain_;
  std::size_t plain_begin_ = 0;
  std::vector<std::uint8_t> out_;
  std::error_code read_error_;
  std::error_code write_error_;
};

// Handshake messages use the same 2-byte length framing, but without encryption.
asio::awaitable<std::error_code> write_frame(ByteStream& stream, const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> out;
  out.reserve(kFrameHeader + message.size());
  append_frame_header(out, message.size());
  out.insert(out.end(), message.begin(), message.end());
  co_return co_await stream.write_all(out);
}

asio::awaitable<std::error_code> read_frame(ByteStream& stream, FrameBuffer& rx, std::vector<std::uint8_t>& frame) {
  for (;;) {
    if (auto f = rx.peek_frame()) {
      frame.assign(f->begin(), f->end());
      rx.consume_frame(f->size());
      co_return std::error_code{};
    }
    auto r = co_await rx.fill(stream);
    if (!r) co_return r.error();
    // The peer ending the stream mid-handshake is reported as kClosed.
    if (*r == 0) co_return Error::kClosed;
  }
}

// The raw stream is aborted before the error is returned.
base::unexpected<std::error_code> fail(ByteStreamPtr& raw, std::error_code ec) {
  raw->abort();
  return base::unexpected(ec);
}

asio::awaitable<base::expected<SecureChannel, std::error_code>> run_handshake(ByteStreamPtr raw, const Config& config,
                                                                              bool initiator,
                                                                              std::optional<PeerId> expected_remote) {
  const auto& state = ConfigAccess::state(config);
  auto ephemeral = X25519KeyPair::generate();
  // A fresh ephemeral key is made for each handshake.
  if (!ephemeral) co_return fail(raw, Error::kCryptoFailure);
  Handshake hs(initiator ? Handshake::Role::kInitiator : Handshake::Role::kResponder,
               state.static_key, std::move(*ephemeral));
  FrameBuffer rx;
  std::vector<std::uint8_t> frame;
  PeerId remote;
  std::error_code ec;

  // Reads the remote's message that carries its static key and payload.
  auto read_identity = [&]() -> asio::awaitable<std::error_code> {
    if (auto e = co_await read_frame(*raw, rx, frame)) co_return e;
    auto payload = hs.read_message(frame);
    // The message must have yielded the remote static key, since the payload is checked against
    // it.
    if (!payload || !hs.remote_static()) co_return Error::kHandshakeFailed;
    // The payload is checked against the remote static key and, for an outbound call, against the
    // expected peer; success gives the remote's PeerId.
    auto verified = verify_payload(*payload, *hs.remote_static(), expected_remote);
    if (!verified) co_return verified.error();
    remote = std::move(*verified);
    co_return std::error_code{};
  };
  auto write_message = [&](std::span<const std::uint8_t> payload) -> asio::awaitable<std::error_code> {
    auto message = hs.write_message(payload);
    if (!message) co_return Error::kHandshakeFailed;
    co_return co_await write_frame(*raw, *message);
  };

  // Initiator order: empty first message, the responder's identity, then its own payload. The
  // responder mirrors it.
  if (initiator) {
    ec = co_await write_message({});
    if (!ec) ec = co_await read_identity();
    if (!ec) ec = co_await write_message(state.payload);
  } else {
    ec = co_await read_frame(*raw, rx, frame);
    // The first message's payload is empty by agreement and not looked at.
    if (!ec && !hs.read_message(frame)) ec = Error::kHandshakeFailed;
    if (!ec) ec = co_await write_message(state.payload);
    if (!ec) ec = co_await read_identity();
  }
  if (ec) co_return fail(raw, ec);
  // rx carries any bytes received after the last handshake message; split() gives the send and
  // receive cipher states.
  auto stream = std::make_unique<NoiseStream>(std::move(raw), hs.split(), std::move(rx));
  co_return SecureChannel{std::move(stream), std::move(remote)};
}

}  // namespace

asio::awaitable<base::expected<SecureChannel, std::error_code>> secure_outbound(
    ByteStreamPtr raw, const Config& config, std::optional<PeerId> expected_remote) {
  co_return co_await run_handshake(std::move(raw), config, true, std::move(expected_remote));
}

asio::awaitable<base::expected<SecureChannel, std::error_code>> secure_inbound(ByteStreamPtr raw,
                                                                               const Config& config) {
  // An inbound handshake has no expected peer, so any verified identity is accepted.
  co_return co_await run_handshake(std::move(raw), config, false, std::nullopt);
}

}  // namespace orvik::net::noise
