// Test peer for the js-libp2p interop test: one connection set up as far as
// the muxer negotiation (TCP, multistream "/noise", Noise, multistream
// "/yamux/1.0.0"), reporting on stdout, one "KEY value" line each:
//   noise_interop_peer listen [--bad-signature]   LISTEN <multiaddr>, then accepts one connection
//   noise_interop_peer dial <multiaddr>            dials it
// Then LOCAL <our peer id>, REMOTE <peer id derived from the handshake>,
// MUXER <agreed muxer>, or ERROR <text> (exit code 1). Loopback only.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/runtime/as_tuple.h"
#include "net/core/identity.h"
#include "net/tcp/multiaddr_endpoint.h"
#include "net/multistream/negotiation.h"
#include "net/noise/channel.h"
#include "net/tcp/stream.h"

namespace {

using namespace orvik::net;

void say(const std::string& key, const std::string& value) {
  std::printf("%s %s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& text) {
  say("ERROR", text);
  std::exit(1);
}

// After the muxer negotiation: read until the remote closes, for a while.
asio::awaitable<void> drain(ByteStream& stream) {
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto r = co_await stream.read_some(buf);
    if (!r || *r == 0) co_return;
  }
}

asio::awaitable<void> upgrade(ByteStreamPtr raw, const noise::Config& config, bool dialer,
                              std::optional<PeerId> expected) {
  const std::vector<std::string> security = {std::string(noise::kProtocolId)};
  const std::vector<std::string> muxers = {"/yamux/1.0.0"};
  // (No co_await inside ?: here: g++ 12 miscompiles it.)
  orvik::base::expected<multistream::Negotiated, std::error_code> sec;
  if (dialer) {
    sec = co_await multistream::dial(std::move(raw), security);
  } else {
    sec = co_await multistream::listen(std::move(raw), security);
  }
  if (!sec) fail("security negotiation: " + sec.error().message());
  orvik::base::expected<noise::SecureChannel, std::error_code> secured;
  if (dialer) {
    secured = co_await noise::secure_outbound(std::move(sec->stream), config, expected);
  } else {
    secured = co_await noise::secure_inbound(std::move(sec->stream), config);
  }
  if (!secured) fail("noise: " + secured.error().message());
  say("REMOTE", secured->remote.to_base58());
  orvik::base::expected<multistream::Negotiated, std::error_code> mux;
  if (dialer) {
    mux = co_await multistream::dial(std::move(secured->stream), muxers);
  } else {
    mux = co_await multistream::listen(std::move(secured->stream), muxers);
  }
  if (!mux) fail("muxer negotiation: " + mux.error().message());
  if (dialer) {
    // The lazy form checks the answer at the first read: js's Yamux session
    // sends its first frame (a ping) at once.
    std::vector<std::uint8_t> first(12);
    auto r = co_await mux->stream->read_some(first);
    if (!r || *r == 0) fail("muxer answer: " + (r ? std::string("closed") : r.error().message()));
  }
  say("MUXER", mux->protocol);
  co_await drain(*mux->stream);
  std::exit(0);
}

asio::awaitable<void> accept_one(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, const noise::Config& config) {
  auto [ec, socket] = co_await acceptor->async_accept(kAsTuple);
  if (ec) fail("accept: " + ec.message());
  co_await upgrade(std::make_unique<tcp::Stream>(std::move(socket)), config, false, std::nullopt);
}

asio::awaitable<void> dial(asio::ip::tcp::endpoint endpoint, std::optional<PeerId> expected,
                           const noise::Config& config) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect(endpoint, kAsTuple);
  if (ec) fail("connect: " + ec.message());
  co_await upgrade(std::make_unique<tcp::Stream>(std::move(socket)), config, true, std::move(expected));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: noise_interop_peer listen [--bad-signature] | dial <multiaddr>");
  const std::string mode = argv[1];
  auto identity = Ed25519KeyPair::generate();
  if (!identity) fail("no key pair");
  const bool bad_signature = argc > 2 && std::strcmp(argv[2], "--bad-signature") == 0;
  auto config = bad_signature ? noise::Config::create_with_foreign_signature(*identity, *Ed25519KeyPair::generate())
                              : noise::Config::create(*identity);
  if (!config) fail("no noise config");
  say("LOCAL", config->local_peer_id().to_base58());

  asio::io_context io;
  asio::steady_timer watchdog(io, std::chrono::seconds(20));
  watchdog.async_wait([](std::error_code ec) {
    if (!ec) fail("timed out");
  });
  if (mode == "listen") {
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
        io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    say("LISTEN", tcp::from_endpoint(acceptor->local_endpoint()).with_peer_id(config->local_peer_id()).to_string());
    asio::co_spawn(io, accept_one(acceptor, *config), asio::detached);
  } else if (mode == "dial" && argc > 2) {
    std::string error;
    auto addr = Multiaddr::parse(argv[2], &error);
    if (!addr) fail("bad multiaddr: " + error);
    auto endpoint = tcp::to_endpoint(*addr);
    if (!endpoint) fail("not a tcp multiaddr");
    asio::co_spawn(io, dial(*endpoint, addr->peer_id(), *config), asio::detached);
  } else {
    fail("unknown mode");
  }
  io.run();
  return 0;
}
