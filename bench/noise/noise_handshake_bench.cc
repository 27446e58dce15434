// Benchmark: what one Noise XX handshake costs in CPU, both sides together,
// against the raw public-key operations it cannot avoid, measured in the same
// run: 2 X25519 key generations (the ephemeral keys), 6 X25519 agreements
// and 2 Ed25519 verifications (each side checks the other's payload; the
// signatures themselves are made once per run, with the static key).
// Then the wall time of a full TCP + multistream + Noise set-up on loopback.
// Prints medians of several rounds and the ratio (target: at most 2).
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>

#include "net/core/identity.h"
#include "net/multistream/negotiation.h"
#include "net/noise/channel.h"
#include "net/noise/handshake.h"
#include "net/noise/payload.h"
#include "net/tcp/stream.h"

using namespace orvik::net;
using Clock = std::chrono::steady_clock;

namespace {

// Exits the whole process with status 1, so no figures are printed after a failed check.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

// Median over `rounds` of the time per iteration, in microseconds.
double median_us(int rounds, int iterations, const std::function<void()>& body) {
  // Each round stores its total time divided by the iterations, which gives microseconds per call.
  std::vector<double> per_iteration;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) body();
    per_iteration.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations);
  }
  std::sort(per_iteration.begin(), per_iteration.end());
  // With 5 rounds this is index 2, the third smallest.
  return per_iteration[per_iteration.size() / 2];
}

// --- The raw operations, straight on OpenSSL ---------------------------------

struct RawX25519 {
  // The caller owns key and must free it with EVP_PKEY_free; pub holds the raw 32-byte public key.
  EVP_PKEY* key = nullptr;
  std::uint8_t pub[32];
};

// Each call creates and frees its own context, so the measured cost includes that set-up, as a
// handshake's key generation would.
RawX25519 raw_x25519_keygen() {
  RawX25519 k;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  require(ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &k.key) == 1, "x25519 keygen");
  std::size_t n = 32;
  EVP_PKEY_get_raw_public_key(k.key, k.pub, &n);
  EVP_PKEY_CTX_free(ctx);
  return k;
}

// One agreement from the peer's raw public key bytes, as a handshake gets it.
void raw_x25519_agree(EVP_PKEY* local, const std::uint8_t* remote_pub) {
  // The peer key is rebuilt from raw bytes on every call, so parsing it counts in the agreement's
  // cost.
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, remote_pub, 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(local, nullptr);
  // The shared secret is derived only to be timed and is then discarded.
  std::uint8_t secret[32];
  std::size_t n = sizeof secret;
  require(peer && ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
              EVP_PKEY_derive(ctx, secret, &n) == 1,
          "x25519 derive");
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
}

// One verification from the signer's raw public key bytes.
void raw_ed25519_verify(const std::uint8_t* pub, const std::vector<std::uint8_t>& message, const std::uint8_t* sig) {
  // The key is rebuilt from raw bytes on every call; Ed25519 signatures are 64 bytes.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest, so the null digest and the one-shot EVP_DigestVerify are
  // required.
  require(key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, sig, 64, message.data(), message.size()) == 1,
          "ed25519 verify");
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
}

// --- One in-memory handshake, as noise::secure_outbound/secure_inbound run it -----

struct Side {
  // The static key is reused by every handshake of this side.
  noise::X25519KeyPair static_key;
  // Signed once in make_side, so the benchmarked handshake never signs; it only verifies.
  std::vector<std::uint8_t> payload;
};

// Binds the new static X25519 public key to a fresh Ed25519 identity by signing it into the
// handshake payload.
Side make_side() {
  auto identity = Ed25519KeyPair::generate();
  auto static_key = noise::X25519KeyPair::generate();
  require(identity && static_key, "keys");
  auto payload = noise::make_payload(*identity, static_key->public_key());
  require(payload.has_value(), "payload");
  return {*static_key, *payload};
}

// Each call generates two new ephemeral keys and runs the three XX messages in memory. Message 1
// carries an empty payload, and messages 2 and 3 carry the signed payloads.
void handshake(const Side& i, const Side& r) {
  noise::Handshake initiator(noise::Handshake::Role::kInitiator, i.static_key, *noise::X25519KeyPair::generate());
  noise::Handshake responder(noise::Handshake::Role::kResponder, r.static_key, *noise::X25519KeyPair::generate());
  auto m1 = initiator.write_message({});
  require(m1 && responder.read_message(*m1), "message 1");
  auto m2 = responder.write_message(r.payload);
  auto p2 = m2 ? initiator.read_message(*m2) : std::nullopt;
  // The initiator checks the responder's payload against the static key learned in message 2.
  require(p2 && noise::verify_payload(*p2, *initiator.remote_static()).has_value(), "message 2");
  auto m3 = initiator.write_message(i.payload);
  auto p3 = m3 ? responder.read_message(*m3) : std::nullopt;
  // The responder checks the initiator's payload against the static key learned in message 3.
  require(p3 && noise::verify_payload(*p3, *responder.remote_static()).has_value(), "message 3");
  // split derives the transport keys. They are unused, but computing them keeps that cost in the
  // figure.
  auto ki = initiator.split();
  auto kr = responder.split();
  (void)ki;
  (void)kr;
}

// --- TCP + multistream + Noise over loopback ----------------------------------

asio::awaitable<void> accept_and_secure(asio::ip::tcp::acceptor& acceptor, const noise::Config& config) {
  // Noise is the only protocol offered, so negotiation succeeds only on that id.
  const std::vector<std::string> noise = {std::string(noise::kProtocolId)};
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  // The listener negotiates first, then runs the responder side of the handshake on the selected
  // stream.
  auto sel = co_await multistream::listen(std::make_unique<tcp::Stream>(std::move(socket)), noise);
  require(sel.has_value(), "listen negotiation");
  auto in = co_await noise::secure_inbound(std::move(sel->stream), config);
  require(in.has_value(), "inbound handshake");
}

// Each set-up spawns the accepting side before connecting, so an accept is pending. Both sides
// share the single thread that runs io.
asio::awaitable<void> loopback_setups(asio::io_context& io, int count, const noise::Config& a, const noise::Config& b,
                                      std::vector<double>& ms) {
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::vector<std::string> noise = {std::string(noise::kProtocolId)};
  for (int n = 0; n < count; ++n) {
    const auto start = Clock::now();
    // The acceptor coroutine is detached, and any failed require inside it exits the process.
    asio::co_spawn(io, accept_and_secure(acceptor, b), asio::detached);
    asio::ip::tcp::socket client(io);
    co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto sel = co_await multistream::dial(std::make_unique<tcp::Stream>(std::move(client)), noise);
    require(sel.has_value(), "dial negotiation");
    auto out = co_await noise::secure_outbound(std::move(sel->stream), a);
    require(out.has_value(), "outbound handshake");
    // The dialer's last message is written: the connection is usable here.
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
}

// Pushes `total` bytes one way through a pair of streams and returns MB/s.
asio::awaitable<double> push_through(ByteStream& writer, ByteStream& reader, std::size_t total) {
  // The writer runs concurrently on the same executor, while this coroutine reads and counts.
  auto executor = co_await asio::this_coro::executor;
  const std::vector<std::uint8_t> chunk(256 * 1024, 0x5a);
  const auto start = Clock::now();
  auto write_side = [&]() -> asio::awaitable<void> {
    // Sends whole 256 KiB chunks: 512 MiB is exactly 2048 of them.
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) require(!co_await writer.write_all(chunk), "write");
  };
  asio::co_spawn(executor, write_side(), asio::detached);
  std::vector<std::uint8_t> buf(256 * 1024);
  std::size_t got = 0;
  while (got < total) {
    auto r = co_await reader.read_some(buf);
    // A read error or early end of stream stops the benchmark.
    require(r && *r > 0, "read");
    got += *r;
  }
  // For example, 536870912 bytes in 1 s gives about 536.9 MB/s.
  co_return total / 1e6 / std::chrono::duration<double>(Clock::now() - start).count();
}

asio::awaitable<void> throughput(asio::io_context& io, const noise::Config& a, const noise::Config& b) {
  // 512 MiB, for both plain TCP and Noise.
  const std::size_t total = 512u << 20;
  // Connecting before accepting works because the connection completes in the kernel backlog
  // before async_accept takes it.
  auto connect_pair = [&]() -> asio::awaitable<std::pair<ByteStreamPtr, ByteStreamPtr>> {
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::ip::tcp::socket client(io);
    co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto server = co_await acceptor.async_accept(asio::use_awaitable);
    co_return std::pair<ByteStreamPtr, ByteStreamPtr>{std::make_unique<tcp::Stream>(std::move(client)),
                                                      std::make_unique<tcp::Stream>(std::move(server))};
  };
  auto raw = co_await connect_pair();
  const double tcp_mbps = co_await push_through(*raw.first, *raw.second, total);

  auto plain = co_await connect_pair();
  // The responder runs as a separate coroutine with a future, so that both sides can progress on
  // the one thread.
  auto inbound = asio::co_spawn(io, noise::secure_inbound(std::move(plain.second), b), asio::use_future);
  auto out = co_await noise::secure_outbound(std::move(plain.first), a);
  require(out.has_value(), "outbound handshake");
  // The responder finishes once it has read the initiator's last message.
  while (inbound.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    asio::steady_timer wait(io, std::chrono::milliseconds(1));
    co_await wait.async_wait(asio::use_awaitable);
  }
  auto in = inbound.get();
  require(in.has_value(), "inbound handshake");
  const double noise_mbps = co_await push_through(*out->stream, *in->stream, total);
  std::printf("one-way throughput over loopback, one thread, %zu MiB: TCP %.0f MB/s, Noise %.0f MB/s (%.2f of TCP)\n",
              total >> 20, tcp_mbps, noise_mbps, noise_mbps / tcp_mbps);
}

}  // namespace

int main(int argc, char** argv) {
  // At least 10 iterations; 2000 by default.
  const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  const int rounds = 5;
  const Side initiator = make_side();
  const Side responder = make_side();

  // Inputs for the raw operations.
  const RawX25519 peer = raw_x25519_keygen();
  const auto identity = *Ed25519KeyPair::generate();
  const auto message = noise::static_key_message(initiator.static_key.public_key());
  // The signature is over the same static-key message a handshake payload carries, so verify times
  // the same input.
  const auto sig = *identity.sign(message);

  // Each generated key is freed right away, so memory does not grow over thousands of iterations.
  const double keygen = median_us(rounds, iterations, [] { EVP_PKEY_free(raw_x25519_keygen().key); });
  const double agree = median_us(rounds, iterations, [&] { raw_x25519_agree(peer.key, peer.pub); });
  const double verify =
      median_us(rounds, iterations, [&] { raw_ed25519_verify(identity.public_key().data(), message, sig.data()); });
  // For example, keygen 30, agreement 40 and verify 50 us give 60 + 240 + 100 = 400 us.
  const double raw = 2 * keygen + 6 * agree + 2 * verify;
  const double full = median_us(rounds, iterations, [&] { handshake(initiator, responder); });

  std::printf("noise handshake CPU cost, both sides, median of %d rounds x %d\n", rounds, iterations);
  std::printf("  raw X25519 key generation      %8.1f us\n", keygen);
  std::printf("  raw X25519 agreement           %8.1f us\n", agree);
  std::printf("  raw Ed25519 verification       %8.1f us\n", verify);
  std::printf("  raw operations of a handshake  %8.1f us  (2 keygen + 6 agreements + 2 verifications)\n", raw);
  std::printf("  our full handshake             %8.1f us\n", full);
  std::printf("  ratio handshake / raw          %8.2f    (target <= 2.00)\n", full / raw);

  asio::io_context io;
  auto a = noise::Config::create(*Ed25519KeyPair::generate());
  auto b = noise::Config::create(*Ed25519KeyPair::generate());
  require(a && b, "configs");
  std::vector<double> ms;
  // Capped at 500 connections, whatever the iteration count.
  const int setups = std::min(iterations, 500);
  auto done = asio::co_spawn(io, loopback_setups(io, setups, *a, *b, ms), asio::use_future);
  // run() returns once the set-ups and their detached accept coroutines have no work left.
  io.run();
  done.get();
  std::sort(ms.begin(), ms.end());
  std::printf("loopback TCP + multistream + Noise set-up, %d connections: median %.3f ms, p90 %.3f ms\n", setups,
              ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
  auto moved = asio::co_spawn(io, throughput(io, *a, *b), asio::use_future);
  // restart() is required because a run() that returned for lack of work leaves the io_context
  // stopped.
  io.restart();
  io.run();
  moved.get();
  return 0;
}
