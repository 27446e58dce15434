// Our connection stack over loopback, two endpoints in one process on a
// multi-threaded run time: the time from dial to a usable connection (TCP,
// multistream "/noise", Noise XX, multistream "/yamux/1.0.0", Yamux) for the
// process's first dial and the median of the next ones, and the throughput of
// one Yamux stream carrying a large transfer. Prints "KEY value" lines that
// bench/net/run.sh compares with js-libp2p's.
// Usage: net_bench [dials (50)] [megabytes (256)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "net/core/identity.h"
#include "net/tcp/multiaddr_endpoint.h"
#include "net/tcp/transport.h"
#include "net/upgrade/noise_yamux.h"

using namespace orvik::net;
using Clock = std::chrono::steady_clock;

namespace {

// Reads every stream to its end and answers with the byte count (8 bytes).
asio::awaitable<void> drain_stream(ByteStreamPtr stream) {
  // A 256 KiB buffer is reused for every read, so memory stays flat whatever the stream carries.
  std::vector<std::uint8_t> buf(256 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    auto r = co_await stream->read_some(buf);
    // Either a read error or a zero-byte read (end of stream) ends the count, and the byte total
    // read so far is still sent back.
    if (!r || *r == 0) break;
    total += *r;
  }
  std::uint8_t count[8];
  // Little-endian order: byte i holds bits 8i to 8i+7, so 1 MiB (0x100000) gives count[2] = 0x10
  // and zeros elsewhere.
  for (int i = 0; i < 8; ++i) count[i] = static_cast<std::uint8_t>(total >> (8 * i));
  co_await stream->write_all(count);
  // Closing this direction after the count lets the dialer see the end of the answer.
  co_await stream->shutdown_write();
}

// Secures one accepted TCP connection as listener with no expected peer id, then serves each
// inbound stream. A failed upgrade drops the connection without a word.
asio::awaitable<void> serve_connection(tcp::Connection accepted, std::shared_ptr<upgrade::NoiseYamux> upgrade) {
  auto up = co_await upgrade->upgrade(std::move(accepted.stream), Endpoint::kListener, std::nullopt);
  if (!up) co_return;
  for (;;) {
    auto s = co_await up->session->accept_stream();
    // accept_stream fails once the dialer closes the session, which ends this coroutine.
    if (!s) break;
    // Each stream drains in its own coroutine, so the loop goes straight back to accepting.
    asio::co_spawn(up->session->executor(), drain_stream(std::move(*s)), asio::detached);
  }
}

// Accepts until accept fails, which listener->close() at the end of main causes.
asio::awaitable<void> accept_all(std::shared_ptr<tcp::Listener> listener,
                                 std::shared_ptr<upgrade::NoiseYamux> upgrade) {
  for (;;) {
    auto c = co_await listener->accept();
    if (!c) co_return;
    auto ex = c->stream->executor();
    // The upgrade runs on the connection's own executor rather than the listener's.
    asio::co_spawn(ex, serve_connection(std::move(*c), upgrade), asio::detached);
  }
}

// ms stays 0 when the TCP dial fails; session is null when either the dial or the upgrade fails.
struct Dialled {
  double ms = 0;
  std::shared_ptr<MuxedConnection> session;
};

// The clock starts before the TCP dial and stops after the upgrade, so the time covers every step
// up to a usable session.
asio::awaitable<Dialled> dial_once(Multiaddr address, std::shared_ptr<upgrade::NoiseYamux> upgrade) {
  const auto start = Clock::now();
  auto dialled = co_await tcp::dial(address);
  if (!dialled) co_return Dialled{};
  auto up = co_await upgrade->upgrade(std::move(dialled->stream), Endpoint::kDialer, std::nullopt);
  Dialled out;
  // The time is recorded even when the upgrade failed.
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (up) out.session = up->session;
  co_return out;
}

// Returns decimal MB/s, or 0 if opening, writing or reading the answer fails.
asio::awaitable<double> transfer(std::shared_ptr<MuxedConnection> session, std::uint64_t bytes) {
  auto opened = session->open_stream();
  if (!opened) co_return 0;
  ByteStream& stream = **opened;
  std::vector<std::uint8_t> chunk(256 * 1024, 0x5A);
  const auto start = Clock::now();
  // Whole chunks only: 256 MiB is exactly 1024 chunks of 256 KiB, since megabytes << 20 is always
  // a multiple of the chunk.
  for (std::uint64_t sent = 0; sent < bytes; sent += chunk.size()) {
    // A write_all result that tests true ends the transfer with 0.
    if (co_await stream.write_all(chunk)) co_return 0;
  }
  co_await stream.shutdown_write();
  std::uint8_t count[8];
  std::size_t got = 0;
  // Waiting for the listener's 8-byte count makes the time include delivery of every byte, not
  // just queuing it.
  while (got < 8) {
    auto r = co_await stream.read_some(std::span(count).subspan(got));
    if (!r || *r == 0) co_return 0;
    got += *r;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // For example, 268435456 bytes in 0.5 s gives about 536.9 MB/s.
  co_return bytes / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int dials = argc > 1 ? std::atoi(argv[1]) : 50;
  const std::uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  // Four threads run the same io_context; the work guard keeps run() from returning while no work
  // is queued.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });

  auto listener_key = Ed25519KeyPair::generate();
  auto dialer_key = Ed25519KeyPair::generate();
  auto listener_upgrade = std::make_shared<upgrade::NoiseYamux>(*noise::Config::create(*listener_key));
  auto dialer_upgrade = std::make_shared<upgrade::NoiseYamux>(*noise::Config::create(*dialer_key));
  // Port 0 lets the system pick a free port, and the real address is read back from the listener.
  auto opened = tcp::Listener::open(io.get_executor(), *Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
  if (!opened) return 1;
  const std::shared_ptr<tcp::Listener>& listener = *opened;
  const Multiaddr address = listener->addresses().at(0);
  asio::co_spawn(listener->executor(), accept_all(listener, listener_upgrade), asio::detached);

  // Each dial runs on a fresh strand, and the main thread blocks on its future, so dials never
  // overlap.
  auto dial = [&] {
    return asio::co_spawn(asio::make_strand(io), dial_once(address, dialer_upgrade), asio::use_future).get();
  };
  auto close = [](const std::shared_ptr<MuxedConnection>& s) {
    // close is posted to the session's executor because the session runs on the pool's threads.
    if (s) asio::post(s->executor(), [s] { s->close(); });
  };

  // A failed first dial is not checked, and its time prints as 0 if the TCP dial failed.
  Dialled first = dial();
  close(first.session);
  std::vector<double> warm;
  for (int i = 0; i < dials; ++i) {
    Dialled d = dial();
    // A failed warm dial ends the run with exit code 1.
    if (!d.session) return 1;
    warm.push_back(d.ms);
    close(d.session);
  }
  std::sort(warm.begin(), warm.end());
  std::printf("OURS_FIRST_DIAL_MS %.3f\n", first.ms);
  // The upper median: with 50 sorted dials this is index 25, the 26th.
  std::printf("OURS_WARM_DIAL_MS %.3f\n", warm[warm.size() / 2]);

  // The throughput runs on a connection of its own, not on one already used for timing.
  Dialled conn = dial();
  auto session = conn.session;
  const double mbps =
      asio::co_spawn(session->executor(), transfer(session, megabytes << 20), asio::use_future).get();
  std::printf("OURS_THROUGHPUT_MBPS %.1f\n", mbps);
  close(session);

  // Order of shutdown: closing the listener ends accept_all, dropping the guard lets run() return,
  // and stop() ends any work left before the threads are joined.
  listener->close();
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
