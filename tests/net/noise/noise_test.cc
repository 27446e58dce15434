/*
 * Tests the Noise secure channel. secure_outbound and secure_inbound run a three-message handshake
 * over a ByteStream, using a Config built from an Ed25519 identity. They return the remote peer id
 * and a stream that encrypts writes into length-prefixed frames. The lower layers are also tested
 * alone: Handshake as an in-memory state machine, CipherState's nonce rules, and the signed
 * handshake payload. TapStream and CuttingStream wrap the raw loopback stream to record written
 * bytes, flip one read bit, or cut what the dialer sends, so framing, tampering and truncation can
 * be checked at exact byte offsets.
 */
#include "net/noise/channel.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "support/error_of.h"
#include "support/hex.h"
#include "net/noise/handshake.h"
#include "net/noise/payload.h"
#include "support/stream_test_support.h"
#include "support/loopback_pair.h"
#include "support/rewritten_key_record.h"

namespace orvik::net::noise {
namespace {

using orvik::testing::make_loopback_pair;
using testing::bytes_of;
using testing::read_exactly;
using testing::read_to_end;
using testing::run_both;
using testing::write_text;

// Bytes of the initiator's two handshake frames with our payload: message 1
// (2 + 32) and message 3 (2 + 48 + 104-byte payload + 16).
constexpr std::size_t kInitiatorHandshakeBytes = 34 + 170;

// A raw stream seen through a tap: records what is written through it and
// can flip one bit of the byte read at a given offset.
class TapStream final : public ByteStream {
 public:
  // written may be null to record nothing. flip_read_at is an offset counted over every byte read
  // through this stream, not within one buffer.
  TapStream(ByteStreamPtr inner, std::vector<std::uint8_t>* written, std::optional<std::size_t> flip_read_at = {})
      : inner_(std::move(inner)), written_(written), flip_at_(flip_read_at) {}
  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<ReadResult> read_some(std::span<std::uint8_t> buffer) override {
    auto r = co_await inner_->read_some(buffer);
    const std::size_t got = r.value_or(0);
    // read_ holds the total before this read, so the flip lands here only when the offset falls in
    // [read_, read_ + got). For example, offset 10 over two reads of 8 bytes flips buffer[2] of
    // the second read. A failed read counts as zero bytes.
    if (flip_at_ && *flip_at_ >= read_ && *flip_at_ < read_ + got) buffer[*flip_at_ - read_] ^= 0x01;
    read_ += got;
    co_return r;
  }
  asio::awaitable<std::error_code> write_all(std::span<const std::uint8_t> data) override {
    // Bytes are recorded before they are forwarded, so the record covers the handshake frames as
    // well as the data frames.
    if (written_) written_->insert(written_->end(), data.begin(), data.end());
    co_return co_await inner_->write_all(data);
  }
  asio::awaitable<std::error_code> shutdown_write() override { return inner_->shutdown_write(); }
  void abort() override { inner_->abort(); }

 private:
  ByteStreamPtr inner_;
  std::vector<std::uint8_t>* written_;
  std::optional<std::size_t> flip_at_;
  // Total bytes read so far, used to place flip_at_ within the current buffer.
  std::size_t read_ = 0;
};

// A raw stream that passes at most `limit` written bytes on (dropping the
// rest) and waits a moment before each read, so what the peer sent close
// together arrives in one read.
class CuttingStream final : public ByteStream {
 public:
  // limit caps the total written bytes passed on over the stream's life. SIZE_MAX passes
  // everything.
  CuttingStream(ByteStreamPtr inner, std::size_t limit) : inner_(std::move(inner)), limit_(limit) {}
  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<ReadResult> read_some(std::span<std::uint8_t> buffer) override {
    // The 30 ms pause lets data the peer wrote in several writes build up, so one read_some sees
    // it together.
    asio::steady_timer pause(inner_->executor(), std::chrono::milliseconds(30));
    co_await pause.async_wait(asio::use_awaitable);
    co_return co_await inner_->read_some(buffer);
  }
  asio::awaitable<std::error_code> write_all(std::span<const std::uint8_t> data) override {
    // Only what is left of the limit passes. With limit 210, 200 bytes already written and a
    // 17-byte write, 10 pass. The inner min keeps the subtraction from wrapping once written_
    // exceeds limit_.
    const std::size_t pass = std::min(data.size(), limit_ - std::min(limit_, written_));
    // The full size is counted, not just what passed, so later writes see the limit as spent.
    written_ += data.size();
    // Once nothing passes, the write still reports success, so the writer goes on as if its bytes
    // were sent.
    if (pass == 0) co_return std::error_code{};
    co_return co_await inner_->write_all(data.first(pass));
  }
  asio::awaitable<std::error_code> shutdown_write() override { return inner_->shutdown_write(); }
  void abort() override { inner_->abort(); }

 private:
  ByteStreamPtr inner_;
  std::size_t limit_;
  std::size_t written_ = 0;
};

struct Node {
  Ed25519KeyPair identity;
  Config config;
};

// Each call makes a fresh identity. The config's local peer id comes from that identity.
Node make_node() {
  auto identity = Ed25519KeyPair::generate();
  EXPECT_TRUE(identity.has_value());
  auto config = Config::create(*identity);
  EXPECT_TRUE(config.has_value());
  return {*identity, *config};
}

// Deterministic filler whose bytes depend on position; the i / 251 term shifts the 256-byte cycle.
// A lost, doubled or reordered chunk therefore changes the compared content.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

TEST(Noise, HandshakeAgreesOnPeerIdsAndCarriesBytesBothWaysWithHalfClose) {
  asio::io_context io;
  auto [a, b] = make_loopback_pair(io);
  const Node dialer = make_node();
  const Node listener = make_node();
  // 3 * kMaxPlaintext + 1234 bytes span more than three full frames, so the large write must be
  // split and put back together.
  const std::string big = pattern(3 * kMaxPlaintext + 1234);
  struct Seen {
    std::error_code error;
    PeerId remote;
    std::string received;
  };
  auto outbound = [&](ByteStreamPtr raw) -> asio::awaitable<Seen> {
    auto r = co_await secure_outbound(std::move(raw), dialer.config);
    if (!r) co_return Seen{r.error(), {}, {}};
    co_await write_text(*r->stream, "hello, listener");
    co_await write_text(*r->stream, big);
    EXPECT_FALSE(co_await r->stream->shutdown_write());
    Seen seen{{}, r->remote, {}};
    // The third argument is the read size, as in the framing test. At 1,000 bytes it is smaller
    // than a frame, so decrypted frames are handed out in pieces.
    seen.received = co_await read_to_end(*r->stream, &seen.error, 1000);
    co_return seen;
  };
  auto inbound = [&](ByteStreamPtr raw) -> asio::awaitable<Seen> {
    auto r = co_await secure_inbound(std::move(raw), listener.config);
    if (!r) co_return Seen{r.error(), {}, {}};
    Seen seen{{}, r->remote, {}};
    seen.received = co_await read_to_end(*r->stream, &seen.error);
    // The dialer has half-closed; this side still writes.
    co_await write_text(*r->stream, "and back to the dialer");
    co_await r->stream->shutdown_write();
    co_return seen;
  };
  auto [d, l] = run_both(io, outbound(std::move(a)), inbound(std::move(b)));
  ASSERT_FALSE(d.error) << d.error.message();
  ASSERT_FALSE(l.error) << l.error.message();
  EXPECT_EQ(d.remote, listener.config.local_peer_id());
  EXPECT_EQ(l.remote, dialer.config.local_peer_id());
  // The listener's view of the remote matches an id derived straight from the dialer's public key,
  // not only the one the dialer's config reports.
  EXPECT_EQ(l.remote, PeerId::from_public_key(dialer.identity.public_key()));
  // 15 is the length of "hello, listener".
  EXPECT_EQ(l.received.size(), 15 + big.size());
  EXPECT_TRUE(l.received == "hello, listener" + big);
  EXPECT_EQ(d.received, "and back to the dialer");
}

// Read with buffers smaller than a frame (kept and handed out in pieces) and
// larger (decrypted straight into the reader's buffer).
TEST(Noise, LargeWritesAreSplitIntoFramesOfAtMost65535Bytes) {
  // The sizes probe the frame boundary: 1 byte, exactly one full frame, one byte over, and several
  // frames plus a remainder.
  for (std::size_t size : {std::size_t{1}, kMaxPlaintext, kMaxPlaintext + 1, 5 * kMaxPlaintext + 7})
  for (std::size_t read_chunk : {std::size_t{4096}, std::size_t{64 * 1024}}) {
    SCOPED_TRACE(::testing::Message() << size << " bytes read " << read_chunk << " at a time");
    asio::io_context io;
    auto [a, b] = make_loopback_pair(io);
    const Node dialer = make_node();
    const Node listener = make_node();
    std::vector<std::uint8_t> wire;
    const std::string data = pattern(size);
    auto outbound = [&](ByteStreamPtr raw) -> asio::awaitable<std::error_code> {
      // The tap sits below the Noise layer on the dialer, so wire holds every byte the dialer
      // sent, handshake included.
      auto r = co_await secure_outbound(std::make_unique<TapStream>(std::move(raw), &wire), dialer.config);
      if (!r) co_return r.error();
      if (auto ec = co_await write_text(*r->stream, data)) co_return ec;
      co_return co_await r->stream->shutdown_write();
    };
    auto inbound = [&](ByteStreamPtr raw) -> asio::awaitable<std::string> {
      auto r = co_await secure_inbound(std::move(raw), listener.config);
      if (!r) co_return std::string("error");
      co_return co_await read_to_end(*r->stream, nullptr, read_chunk);
    };
    auto [ec, received] = run_both(io, outbound(std::move(a)), inbound(std::move(b)));
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(received == data);
    ASSERT_GE(wire.size(), kInitiatorHandshakeBytes);
    std::size_t frames = 0;
    std::size_t pos = kInitiatorHandshakeBytes;
    // Walks the frames that follow the initiator's two handshake messages. Each has a 2-byte
    // big-endian length, at most kMaxMessage and larger than the tag, so no frame is empty.
    while (pos + 2 <= wire.size()) {
      const std::size_t length = (wire[pos] << 8) | wire[pos + 1];
      EXPECT_LE(length, kMaxMessage);
      EXPECT_GT(length, kTagBytes);
      pos += 2 + length;
      ++frames;
    }
    // The walk must end exactly at the last recorded byte, so nothing but data frames follows the
    // handshake, not even for the half-close.
    EXPECT_EQ(pos, wire.size());
    // The frame count is size over kMaxPlaintext, rounded up. kMaxPlaintext + 1 bytes give 2
    // frames, and 5 * kMaxPlaintext + 7 give 6.
    EXPECT_EQ(frames, (size + kMaxPlaintext - 1) / kMaxPlaintext);
  }
}

TEST(Noise, ReadAndWriteRunAtTheSameTimeOnEachSide) {
  asio::io_context io;
  auto [a, b] = make_loopback_pair(io);
  const Node dialer = make_node();
  const Node listener = make_node();
  // 4 MiB one way, and 7 bytes short of 3 MiB the other.
  const std::string from_dialer = pattern(4 << 20);
  const std::string from_listener = pattern(3 << 20).substr(7);
  using Secured = base::expected<SecureChannel, std::error_code>;
  // The handshakes finish in a run of their own, so both secured streams exist before any data
  // task is spawned.
  auto secured = run_both(
      io, [&]() -> asio::awaitable<Secured> { co_return co_await secure_outbound(std::move(a), dialer.config); }(),
      [&]() -> asio::awaitable<Secured> { co_return co_await secure_inbound(std::move(b), listener.config); }());
  ASSERT_TRUE(secured.first.has_value());
  ASSERT_TRUE(secured.second.has_value());
  ByteStream& ds = *secured.first->stream;
  ByteStream& ls = *secured.second->stream;
  // Both sides write a few MiB before either reads: this only finishes if the
  // reads run while the writes wait.
  std::string got_by_listener, got_by_dialer;
  auto writer = [](ByteStream& s, const std::string& text) -> asio::awaitable<void> {
    co_await write_text(s, text);
    co_await s.shutdown_write();
  };
  auto reader = [](ByteStream& s, std::string& out) -> asio::awaitable<void> { out = co_await read_to_end(s); };
  // All four tasks run detached on one io_context. run returns only when none has work left, so
  // the checks below see the finished strings.
  asio::co_spawn(io, writer(ds, from_dialer), asio::detached);
  asio::co_spawn(io, writer(ls, from_listener), asio::detached);
  asio::co_spawn(io, reader(ls, got_by_listener), asio::detached);
  asio::co_spawn(io, reader(ds, got_by_dialer), asio::detached);
  // restart clears the stopped state left by the earlier run; without it run would return at once.
  io.restart();
  io.run();
  EXPECT_TRUE(got_by_listener == from_dialer);
  EXPECT_TRUE(got_by_dialer == from_listener);
}

// Which side signs its static key with a foreign identity, whether the dialer expects a peer other
// than the listener, the dialer's expected error (empty: not checked), and whether the listener
// must fail.
struct RefusalCase {
  const char* name;
  bool dialer_signs_wrongly;
  bool listener_signs_wrongly;
  bool dialer_expects_other_peer;
  std::error_code dialer_error;
  bool listener_fails;
};

// A foreign signature from either side is refused by the peer with kBadSignature. An expected id
// that is not the listener's makes the dialer fail with kPeerIdMismatch. In all three cases the
// listener fails too.
TEST(Noise, BadSignaturesAndUnexpectedPeersAreRefused) {
  const RefusalCase cases[] = {
      {"listener signs its static key with another key", false, true, false, Error::kBadSignature, true},
      {"dialer signs its static key with another key", true, false, false, {}, true},
      {"dialer expected another peer", false, false, true, Error::kPeerIdMismatch, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [a, b] = make_loopback_pair(io);
    const auto dialer_id = *Ed25519KeyPair::generate();
    const auto listener_id = *Ed25519KeyPair::generate();
    const auto impostor = *Ed25519KeyPair::generate();
    const auto dialer_config = c.dialer_signs_wrongly ? Config::create_with_foreign_signature(dialer_id, impostor)
                                                      : Config::create(dialer_id);
    const auto listener_config = c.listener_signs_wrongly
                                     ? Config::create_with_foreign_signature(listener_id, impostor)
                                     : Config::create(listener_id);
    std::optional<PeerId> expected;
    // The expected id belongs to the impostor, so it never matches the listener's real key.
    if (c.dialer_expects_other_peer) expected = PeerId::from_public_key(impostor.public_key());
    auto outbound = [&](ByteStreamPtr raw) -> asio::awaitable<std::error_code> {
      auto r = co_await secure_outbound(std::move(raw), *dialer_config, expected);
      co_return error_of(r);
    };
    auto inbound = [&](ByteStreamPtr raw) -> asio::awaitable<base::expected<SecureChannel, std::error_code>> {
      co_return co_await secure_inbound(std::move(raw), *listener_config);
    };
    auto [dialer_error, listener_result] = run_both(io, outbound(std::move(a)), inbound(std::move(b)));
    if (c.dialer_error) {
      EXPECT_EQ(dialer_error, c.dialer_error) << dialer_error.message();
    }
    const std::error_code listener_error = error_of(listener_result);
    EXPECT_EQ(static_cast<bool>(listener_error), c.listener_fails) << listener_error.message();
    // A successful listener result must carry a stream.
    if (listener_result) {
      EXPECT_NE(listener_result->stream, nullptr);
    }
    if (c.dialer_signs_wrongly) {
      EXPECT_EQ(listener_error, Error::kBadSignature);
    }
  }
}

struct TamperCase {
  const char* name;
  std::size_t flip_at;  // offset in the bytes the listener reads
  bool handshake_fails;
  std::error_code read_error;
};

// Offsets are counted in the bytes the listener reads, which are the dialer's wire bytes. 10 lies
// in message 1's 32-byte ephemeral key, past its 2-byte prefix. 34 + 2 + 5 lies in message 3's
// encrypted static key. The last handshake byte is in the payload tag. After the handshake, +2 is
// the first ciphertext byte of the "hello" frame and +2+5+15 the last byte of its 16-byte tag. +1
// is the low byte of that frame's length: 5 + 16 = 21, and flipping the low bit gives 20.
TEST(Noise, TamperedBytesAreRefused) {
  const TamperCase cases[] = {
      {"initiator ephemeral key", 10, true, {}},
      {"encrypted static key", 34 + 2 + 5, true, {}},
      {"handshake payload tag", kInitiatorHandshakeBytes - 1, true, {}},
      {"first transport ciphertext byte", kInitiatorHandshakeBytes + 2, false, Error::kDecryptFailed},
      {"transport tag", kInitiatorHandshakeBytes + 2 + 5 + 15, false, Error::kDecryptFailed},
      {"transport length prefix", kInitiatorHandshakeBytes + 1, false, Error::kDecryptFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [a, b] = make_loopback_pair(io);
    const Node dialer = make_node();
    const Node listener = make_node();
    auto outbound = [&](ByteStreamPtr raw) -> asio::awaitable<int> {
      auto r = co_await secure_outbound(std::move(raw), dialer.config);
      if (!r) co_return 0;
      co_await write_text(*r->stream, "hello");
      // A longer second frame, so a shortened length still finds its bytes.
      co_await write_text(*r->stream, pattern(600));
      co_await r->stream->shutdown_write();
      co_await read_to_end(*r->stream);
      co_return 0;
    };
    auto inbound = [&](ByteStreamPtr raw) -> asio::awaitable<std::pair<std::error_code, std::error_code>> {
      auto r = co_await secure_inbound(std::make_unique<TapStream>(std::move(raw), nullptr, c.flip_at),
                                       listener.config);
      if (!r) co_return std::pair{r.error(), std::error_code{}};
      std::error_code read_error;
      auto text = co_await read_to_end(*r->stream, &read_error);
      // The tampered frame is always the first data frame, so nothing decrypted may reach the
      // reader.
      EXPECT_TRUE(text.empty()) << text;
      co_return std::pair{std::error_code{}, read_error};
    };
    auto [ignored, l] = run_both(io, outbound(std::move(a)), inbound(std::move(b)));
    // A handshake tamper shows up as a failed secure_inbound. A transport tamper passes the
    // handshake and shows up only at read.
    EXPECT_EQ(static_cast<bool>(l.first), c.handshake_fails) << l.first.message();
    EXPECT_EQ(l.second, c.read_error) << l.second.message();
  }
}

// The dialer's data follows its last handshake message at once; the listener
// reads them together, and a stream cut inside a frame is an error, not a
// clean end.
TEST(Noise, DataRightBehindTheHandshakeIsKeptAndACutFrameIsAnError) {
  struct Case {
    const char* name;
    std::size_t limit;  // bytes the dialer's side lets through
    std::string expected;
    std::error_code read_error;
  };
  // The "hello" frame is a 2-byte length, 5 bytes of ciphertext and the tag.
  const std::size_t hello_frame = 2 + 5 + kTagBytes;
  // Every limit lets the whole handshake through, then cuts one byte short of the hello frame,
  // after one byte of its length, or right at the handshake's end. Only the last is a clean end
  // with no data.
  const Case cases[] = {
      {"everything arrives", SIZE_MAX, "hello", {}},
      {"cut inside the frame", kInitiatorHandshakeBytes + hello_frame - 1, "", Error::kTruncatedFrame},
      {"cut inside the length prefix", kInitiatorHandshakeBytes + 1, "", Error::kTruncatedFrame},
      {"cut right after the handshake", kInitiatorHandshakeBytes, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [a, b] = make_loopback_pair(io);
    const Node dialer = make_node();
    const Node listener = make_node();
    auto outbound = [&](ByteStreamPtr raw) -> asio::awaitable<std::error_code> {
      auto r = co_await secure_outbound(std::make_unique<CuttingStream>(std::move(raw), c.limit), dialer.config);
      if (!r) co_return r.error();
      co_await write_text(*r->stream, "hello");
      co_await r->stream->shutdown_write();
      co_await read_to_end(*r->stream);
      co_return std::error_code{};
    };
    auto inbound = [&](ByteStreamPtr raw) -> asio::awaitable<std::pair<std::string, std::error_code>> {
      // The listener's side passes everything but also pauses before each read, so the dialer's
      // last handshake message and its data can arrive in one read.
      auto r = co_await secure_inbound(std::make_unique<CuttingStream>(std::move(raw), SIZE_MAX), listener.config);
      if (!r) co_return std::pair{std::string("handshake: ") + r.error().message(), r.error()};
      std::error_code ec;
      auto text = co_await read_to_end(*r->stream, &ec);
      // The listener half-closes so the dialer's read_to_end can end.
      co_await r->stream->shutdown_write();
      co_return std::pair{text, ec};
    };
    auto [dialer_error, l] = run_both(io, outbound(std::move(a)), inbound(std::move(b)));
    // The handshake always passes in full, and CuttingStream reports success for dropped bytes, so
    // the dialer sees no error in any case.
    EXPECT_FALSE(dialer_error) << dialer_error.message();
    EXPECT_EQ(l.first, c.expected);
    EXPECT_EQ(l.second, c.read_error) << l.second.message();
  }
}

// A stream that ends before a full first frame is kClosed. This includes an HTTP request, whose
// opening bytes read as a length far past what follows. A complete first frame shorter than a
// 32-byte key is kHandshakeFailed.
TEST(Noise, ResponderRefusesBrokenOrShortHandshakes) {
  const std::pair<const char*, std::pair<std::string, std::error_code>> cases[] = {
      {"closes at once", {"", Error::kClosed}},
      {"closes inside the first frame", {std::string("\x00\x20", 2) + "short", Error::kClosed}},
      {"first message shorter than a key", {std::string("\x00\x05", 2) + "12345", Error::kHandshakeFailed}},
      {"not noise at all", {"GET / HTTP/1.1\r\n\r\n", Error::kClosed}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    asio::io_context io;
    auto [raw, b] = make_loopback_pair(io);
    const Node listener = make_node();
    const std::string sends = c.first;
    // sends is captured by copy; raw is still taken by reference.
    auto peer = [&, sends]() -> asio::awaitable<int> {
      co_await write_text(*raw, sends);
      co_await raw->shutdown_write();
      co_await read_to_end(*raw);
      co_return 0;
    };
    auto inbound = [&](ByteStreamPtr s) -> asio::awaitable<std::error_code> {
      auto r = co_await secure_inbound(std::move(s), listener.config);
      co_return error_of(r);
    };
    auto [ignored, error] = run_both(io, peer(), inbound(std::move(b)));
    EXPECT_EQ(error, c.second) << error.message();
  }
}

// Two configs from one identity get different static keys but the same peer id, so the peer id
// depends only on the identity.
TEST(NoiseConfig, EachConfigHasItsOwnStaticKey) {
  const auto identity = *Ed25519KeyPair::generate();
  const auto a = Config::create(identity);
  const auto b = Config::create(identity);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->static_public_key(), b->static_public_key());
  EXPECT_EQ(a->local_peer_id(), b->local_peer_id());
}

// The state machine alone, in memory.
TEST(NoiseHandshake, BothSidesEndWithTheSameHashAndMatchingKeys) {
  // The initiator writes messages 1 and 3 and the responder writes message 2; each side's static
  // key is fixed here to compare against remote_static later.
  auto si = *X25519KeyPair::generate();
  auto sr = *X25519KeyPair::generate();
  Handshake initiator(Handshake::Role::kInitiator, si, *X25519KeyPair::generate());
  Handshake responder(Handshake::Role::kResponder, sr, *X25519KeyPair::generate());
  // Out of turn: the responder cannot write first, the initiator cannot read first.
  EXPECT_FALSE(Handshake(Handshake::Role::kResponder, sr, *X25519KeyPair::generate())
                   .write_message({})
                   .has_value());
  EXPECT_FALSE(Handshake(Handshake::Role::kInitiator, si, *X25519KeyPair::generate())
                   .read_message(std::vector<std::uint8_t>(32))
                   .has_value());

  const auto p1 = bytes_of("one"), p2 = bytes_of("two"), p3 = bytes_of("three");
  auto m1 = initiator.write_message(p1);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->size(), 32u + 3u);  // e and the payload in clear
  auto r1 = responder.read_message(*m1);
  ASSERT_TRUE(r1);
  EXPECT_EQ(*r1, p1);
  auto m2 = responder.write_message(p2);
  ASSERT_TRUE(m2);
  // Message 2 is the responder's ephemeral key (32), its static key encrypted with a 16-byte tag
  // (48), then the payload with its own 16-byte tag.
  EXPECT_EQ(m2->size(), 32u + 48u + 3u + 16u);
  auto r2 = initiator.read_message(*m2);
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, p2);
  // The initiator learns the responder's static key from message 2; the responder learns the
  // initiator's only from message 3.
  EXPECT_EQ(initiator.remote_static(), sr.public_key());
  auto m3 = initiator.write_message(p3);
  ASSERT_TRUE(m3);
  auto r3 = responder.read_message(*m3);
  ASSERT_TRUE(r3);
  EXPECT_EQ(*r3, p3);
  EXPECT_EQ(responder.remote_static(), si.public_key());
  ASSERT_TRUE(initiator.complete() && responder.complete());
  // Equal hashes show that both sides mixed the same transcript.
  EXPECT_EQ(initiator.handshake_hash(), responder.handshake_hash());
  // A completed handshake refuses any further message.
  EXPECT_FALSE(initiator.write_message({}).has_value());

  // split gives each side a send and a receive CipherState. The initiator's send pairs with the
  // responder's receive, and the other way round.
  auto ki = initiator.split();
  auto kr = responder.split();
  std::vector<std::uint8_t> c1, c2, back1, back2;
  ASSERT_TRUE(ki.send.encrypt_with_ad({}, p1, c1));
  ASSERT_TRUE(kr.receive.decrypt_with_ad({}, c1, back1));
  EXPECT_EQ(back1, p1);
  ASSERT_TRUE(kr.send.encrypt_with_ad({}, p2, c2));
  ASSERT_TRUE(ki.receive.decrypt_with_ad({}, c2, back2));
  EXPECT_EQ(back2, p2);
  // The two directions use different keys.
  std::vector<std::uint8_t> wrong;
  EXPECT_FALSE(ki.receive.decrypt_with_ad({}, c1, wrong));
}

TEST(CipherState, NoncesCountFromZeroAndTheChannelFailsAtTheLastOne) {
  // A fixed key, so the two CipherStates differ only in their nonces.
  Key key{};
  key[0] = 7;
  CipherState tx, rx;
  tx.initialize_key(key);
  rx.initialize_key(key);
  std::vector<std::uint8_t> frame0, frame1, out;
  ASSERT_TRUE(tx.encrypt_with_ad({}, bytes_of("a"), frame0));
  ASSERT_TRUE(tx.encrypt_with_ad({}, bytes_of("b"), frame1));
  // Each successful encrypt advances the nonce by one.
  EXPECT_EQ(tx.nonce(), 2u);
  // Out of order: frame 1 under nonce 0 fails, and a failure does not advance.
  EXPECT_FALSE(rx.decrypt_with_ad({}, frame1, out));
  EXPECT_EQ(rx.nonce(), 0u);
  ASSERT_TRUE(rx.decrypt_with_ad({}, frame0, out));
  ASSERT_TRUE(rx.decrypt_with_ad({}, frame1, out));
  EXPECT_EQ(out, bytes_of("ab"));

  // Both sides are set to last - 1, so exactly one more frame can go out. The next encrypt fails
  // and leaves its output empty. The receiver accepts that one frame and refuses it a second time.
  const std::uint64_t last = ~std::uint64_t{0};
  tx.set_nonce_for_tests(last - 1);
  rx.set_nonce_for_tests(last - 1);
  std::vector<std::uint8_t> final_frame, refused;
  ASSERT_TRUE(tx.encrypt_with_ad({}, bytes_of("z"), final_frame));
  EXPECT_FALSE(tx.encrypt_with_ad({}, bytes_of("y"), refused));
  EXPECT_TRUE(refused.empty());
  out.clear();
  ASSERT_TRUE(rx.decrypt_with_ad({}, final_frame, out));
  EXPECT_FALSE(rx.decrypt_with_ad({}, final_frame, out));
}

// The payload signs the static public key with the identity. Checking it against another static
// key fails with kBadSignature. Success yields the identity key's peer id.
TEST(NoisePayload, SignedPayloadVerifiesOnlyForItsOwnStaticKey) {
  const auto identity = *Ed25519KeyPair::generate();
  const auto static_key = *X25519KeyPair::generate();
  const auto other_static = *X25519KeyPair::generate();
  const auto payload = make_payload(identity, static_key.public_key());
  ASSERT_TRUE(payload);
  // identity_key (36-byte record) and identity_sig (64 bytes), no extensions.
  EXPECT_EQ(payload->size(), 2u + 36u + 2u + 64u);
  const auto remote = verify_payload(*payload, static_key.public_key());
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  EXPECT_EQ(*remote, PeerId::from_public_key(identity.public_key()));
  EXPECT_EQ(error_of(verify_payload(*payload, other_static.public_key())), Error::kBadSignature);
}

// A payload whose identity key record is written another way still names the
// key's own peer id; a dialler expecting the rewritten record's id is refused.
TEST(NoisePayload, TheRemoteIsTheIdOfItsKeyHoweverTheRecordIsWritten) {
  const auto identity = *Ed25519KeyPair::generate();
  const auto static_key = *X25519KeyPair::generate();
  const PeerId own_id = PeerId::from_public_key(identity.public_key());
  const auto sig = identity.sign(static_key_message(static_key.public_key()));
  ASSERT_TRUE(sig);
  // Wraps the given key record with a signature over the static key made by the real identity, so
  // only the record's encoding varies between cases.
  auto payload_with = [&](std::vector<std::uint8_t> record) {
    HandshakePayload p;
    p.identity_key = std::move(record);
    p.identity_sig.assign(sig->begin(), sig->end());
    return encode_payload(p);
  };
  enum class Expect { kOwnId, kRewrittenId, kNothing };
  struct Case {
    const char* name;
    bool rewritten_record;
    Expect expected_remote;
    std::error_code error;  // empty: verified, giving own_id
  };
  const Case cases[] = {
      {"rewritten record, no peer expected", true, Expect::kNothing, {}},
      {"rewritten record, its key's own id expected", true, Expect::kOwnId, {}},
      {"rewritten record, the rewritten record's id expected", true, Expect::kRewrittenId, Error::kPeerIdMismatch},
      {"canonical record, the rewritten record's id expected", false, Expect::kRewrittenId, Error::kPeerIdMismatch},
  };
  // rewritten_id is computed from the record as written. verify_payload reports the key's own id
  // whatever the encoding, so expecting rewritten_id fails with kPeerIdMismatch.
  for (const auto& form : testing::rewritten_key_records(identity.public_key())) {
    const PeerId rewritten_id = PeerId::from_public_key_record(form.record);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ", " + c.name);
      std::optional<PeerId> expected;
      if (c.expected_remote == Expect::kOwnId) expected = own_id;
      if (c.expected_remote == Expect::kRewrittenId) expected = rewritten_id;
      const auto payload = payload_with(c.rewritten_record ? form.record : identity.public_key_record());
      const auto remote = verify_payload(payload, static_key.public_key(), expected);
      EXPECT_EQ(error_of(remote), c.error) << error_of(remote).message();
      if (remote) EXPECT_EQ(*remote, own_id);
    }
  }
}

// An encode and decode round trip that keeps the stream_muxers extension, followed by malformed
// payloads refused with specific errors.
TEST(NoisePayload, DecodingReadsExtensionsAndRefusesMalformedPayloads) {
  const auto identity = *Ed25519KeyPair::generate();
  HandshakePayload p;
  p.identity_key = identity.public_key_record();
  // A filler signature; the round trip only decodes and does not verify it.
  p.identity_sig = std::vector<std::uint8_t>(64, 1);
  p.stream_muxers = {"/yamux/1.0.0", "/mplex/6.7.0"};
  const auto bytes = encode_payload(p);
  const auto back = decode_payload(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->identity_key, p.identity_key);
  EXPECT_EQ(back->identity_sig, p.identity_sig);
  EXPECT_EQ(back->stream_muxers, p.stream_muxers);

  // Every expected error is a decoding error and not kBadSignature, so these inputs are refused
  // before the static key plays any part.
  const Key any_static{};
  // "truncated" drops the last three bytes of the valid payload above. The other inputs are
  // hand-written bytes for the faults their names give.
  const std::pair<const char*, std::pair<std::vector<std::uint8_t>, Error>> cases[] = {
      {"truncated", {std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 3), Error::kBadPayload}},
      {"identity key as a varint", {testing::from_hex("0801"), Error::kBadPayload}},
      {"no identity key", {testing::from_hex("1201aa"), Error::kBadPayload}},
      {"secp256k1 key", {testing::from_hex("0a25080212210200000000000000000000000000000000000000000000000000000000000000001200"),
                         Error::kUnsupportedKeyType}},
      {"broken extensions", {testing::from_hex("220212ff"), Error::kBadPayload}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(verify_payload(c.first, any_static)), c.second);
  }
}

}  // namespace
}  // namespace orvik::net::noise
