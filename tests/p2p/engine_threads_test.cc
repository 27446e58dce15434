// The real engine on a run time of four threads, with many of our own
// block clients requesting together while the log forwarder (a task on the same
// run time, as in the program) holds back: the channel of 100 lines fills,
// the engine stops answering, and once the forwarder reads again (or goes
// away) every request is answered and every line arrives, in pairs. Meant for
// ThreadSanitizer as much as for the plain build: time limits are generous.
#include "p2p/engine.h"

#include <gtest/gtest.h>

// Standard headers before Asio's: Asio chooses how it allocates coroutine
// frames from what the standard library has declared by then.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "net/runtime/as_tuple.h"
#include "net/core/identity.h"
#include "net/noise/channel.h"
#include "net/tcp/transport.h"
#include "net/upgrade/noise_yamux.h"
#include "p2p/file_transfer.h"
#include "p2p/node_construction.h"
#include "p2p/orvik_behaviour.h"
#include "support/swarm_fixture.h"

namespace orvik::p2p {
namespace {

using namespace std::chrono_literals;

// Waits far beyond what the plain build needs: ThreadSanitizer is 5-15 times
// slower.
constexpr auto kPatience = 120s;
// The engine gives each exchange 10 s from the moment its stream arrives, so
// a request must not queue too long: each client keeps only a few in flight
// and sends the next one as an answer comes.
constexpr std::size_t kClients = 12;
constexpr std::size_t kRequestsPerClient = 6;
constexpr std::size_t kInFlightPerClient = 2;
constexpr std::size_t kRequests = kClients * kRequestsPerClient;
// Each request costs two lines, the reply between them: with the forwarder
// holding back, the engine answers this many and then waits to send the next
// request's first line.
constexpr std::size_t kAnsweredWhileFull = LOG_CHANNEL_CAPACITY / 2;
static_assert(kRequests >= kAnsweredWhileFull + kClients, "requests must wait while the channel is full");
// The first lines taken slowly once the forwarder reads again, so that the
// channel stays full and the engine waits for room line after line.
constexpr std::size_t kSlowLines = 30;

// What the forwarder does once the test lets it go on.
enum class Release { kReadEverything, kGoAway };
void PrintTo(Release release, std::ostream* os) {
  *os << (release == Release::kReadEverything ? "reads everything" : "goes away");
}

// The lines the forwarder took, shared with the test thread.
struct Delivered {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return lines.size() >= n; });
  }
};

using Gate = asio::experimental::concurrent_channel<void(std::error_code, Release)>;

// The log forwarder: takes the first `before_gate` lines at once, then waits
// at the gate; afterwards it reads `after_gate` lines, the first kSlowLines of
// them slowly, or goes away (dropping the receiving end) at once.
asio::awaitable<void> forward(LogReceiver rx, std::size_t before_gate, std::size_t after_gate, Gate& gate,
                              Delivered& delivered) {
  for (std::size_t i = 0; i < before_gate; ++i) {
    auto line = co_await rx.receive();
    if (!line) co_return;
    delivered.add(std::move(*line));
  }
  auto [ec, release] = co_await gate.async_receive(net::kAsTuple);
  if (ec || release == Release::kGoAway) co_return;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < after_gate; ++i) {
    auto line = co_await rx.receive();
    if (!line) co_return;
    delivered.add(std::move(*line));
    if (i < kSlowLines) {
      pause.expires_after(2ms);
      co_await pause.async_wait(net::kAsTuple);
    }
  }
}

// Discovery that sees no interface: nothing announced or found, so the only
// lines are the listen addresses and the serving lines.
EngineEnvironment quiet_environment(std::ostream& out) {
  EngineEnvironment environment;
  environment.out = &out;
  environment.mdns.list_addresses = [] {
    return base::expected<net::tcp::InterfaceAddresses, std::error_code>(net::tcp::InterfaceAddresses{});
  };
  return environment;
}

// A client node of our own: either a swarm whose only behaviour is the block
// protocol (patient enough for a slow run), or a whole node whose behaviour
// is put together as the engine's (gossip and discovery beside the block
// protocol, so that gossip streams run on the same connections).
struct Client {
  enum class Kind { kBlocksOnly, kWholeNode };

  Client(asio::io_context& io, Kind kind) : strand(asio::make_strand(io)) {
    auto key = net::Ed25519KeyPair::generate();
    const auto peer = net::PeerId::from_public_key(key->public_key());
    net::swarm::Config config;
    config.idle_connection_timeout = 60s;
    config.connection_setup_timeout = 60s;
    auto upgrade = std::make_shared<net::upgrade::NoiseYamux>(std::move(*net::noise::Config::create(*key)));
    if (kind == Kind::kBlocksOnly) {
      auto blocks = std::make_unique<FileTransfer>(
          file_transfer_config(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));
      files = blocks.get();
      swarm = std::make_unique<net::swarm::Swarm>(io.get_executor(), peer, upgrade, std::move(blocks), config);
      return;
    }
    std::ostringstream unused;
    auto built = build_behaviour(*key, peer, io.get_executor(), quiet_environment(unused).mdns);
    auto& node = built.value();
    files = &static_cast<FileTransfer&>(node->file_transfer());
    swarm = std::make_unique<net::swarm::Swarm>(io.get_executor(), peer, upgrade, std::move(node), config);
  }
  asio::strand<asio::io_context::executor_type> strand;
  std::unique_ptr<net::swarm::Swarm> swarm;
  FileTransfer* files = nullptr;
};

// The block protocol's event inside a swarm event, from either kind of client.
FileTransferEvent* transfer_event(net::swarm::Event& event) {
  auto* behaviour = std::get_if<net::swarm::BehaviourEvent>(&event);
  if (behaviour == nullptr) return nullptr;
  if (auto* direct = behaviour->event.get<FileTransferEvent>()) return direct;
  auto* composed = behaviour->event.get<OrvikBehaviourEvent>();
  if (composed == nullptr) return nullptr;
  auto* member = std::get_if<OrvikBehaviourEvent::FileTransfer>(&composed->value);
  return member ? member->event.get<FileTransferEvent>() : nullptr;
}

struct Fetched {
  std::size_t zero_blocks = 0;  // answers of exactly BLOCK_SIZE zero bytes
  std::size_t other_blocks = 0;
  std::vector<std::string> failures;
};

// Dials `address`, sends `count` requests, kInFlightPerClient at a time, and
// collects the answers; `answered` counts them across all clients.
asio::awaitable<Fetched> fetch_blocks(Client& client, net::Multiaddr address, std::size_t count,
                                      std::atomic<std::size_t>& answered) {
  Fetched out;
  if (auto ec = client.swarm->dial(address)) {
    out.failures.push_back("dial: " + ec.message());
    co_return out;
  }
  const std::vector<std::uint8_t> zeros(BLOCK_SIZE, 0);
  std::optional<net::PeerId> engine;
  std::size_t sent = 0;
  auto send_next = [&] {
    client.files->send_request(*engine, {"block-" + std::to_string(sent), sent});
    ++sent;
  };
  while (out.zero_blocks + out.other_blocks + out.failures.size() < count) {
    net::swarm::Event event = co_await client.swarm->next_event();
    if (auto* established = std::get_if<net::swarm::ConnectionEstablished>(&event)) {
      engine = established->peer;
      while (sent < std::min(count, kInFlightPerClient)) send_next();
    } else if (auto* error = std::get_if<net::swarm::OutgoingConnectionError>(&event)) {
      out.failures.push_back("dial failed: " + error->error.message());
      co_return out;
    } else if (auto* transfer = transfer_event(event)) {
      if (auto* response = std::get_if<FileTransferResponse>(transfer)) {
        ++(response->response.data == zeros ? out.zero_blocks : out.other_blocks);
        ++answered;
        if (sent < count) send_next();
      } else if (auto* failure = std::get_if<FileTransferOutboundFailure>(transfer)) {
        out.failures.push_back("kind " + std::to_string(static_cast<int>(failure->error.kind)) + ": " +
                               failure->error.detail);
        if (sent < count) send_next();
      }
    }
  }
  co_return out;
}

class EngineThreads : public ::testing::TestWithParam<Release> {
 protected:
  void SetUp() override { threads_.start(); }
  // Clients go once no thread runs their tasks any more; the engine's task
  // goes with the run time.
  void TearDown() override {
    threads_.stop();
    clients.clear();
  }

  asio::io_context io;
  Gate gate{io, 1};
  std::vector<std::unique_ptr<Client>> clients;

 private:
  orvik::testing::IoThreads threads_{io};
};

TEST_P(EngineThreads, AFullLogChannelHoldsEveryAnswerBackUntilTheForwarderReadsOrGoes) {
  const Release release = GetParam();
  // The engine reports one listen address per IPv4 interface address.
  const std::size_t listen_lines = net::tcp::interface_addresses(false).value().size();
  ASSERT_GT(listen_lines, 0u);

  std::ostringstream out;
  Delivered delivered;
  auto [tx, rx] = make_log_channel(LOG_CHANNEL_CAPACITY);
  asio::co_spawn(io, engine_task(std::move(tx), quiet_environment(out)), asio::detached);
  asio::co_spawn(io, forward(std::move(rx), listen_lines, 2 * kRequests, gate, delivered), asio::detached);

  ASSERT_TRUE(delivered.wait_for_count(listen_lines));
  std::optional<net::Multiaddr> loopback;
  {
    std::lock_guard lock(delivered.mutex);
    for (const auto& line : delivered.lines) {
      auto address = net::Multiaddr::parse(line.substr(std::string("Rede Secura P2P ativa em: ").size()));
      if (address && address->to_string().rfind("/ip4/127.0.0.1/", 0) == 0) loopback = address;
    }
  }
  ASSERT_TRUE(loopback) << "no listen line for loopback";

  std::atomic<std::size_t> answered{0};
  std::vector<std::future<Fetched>> fetches;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(
        std::make_unique<Client>(io, i % 2 == 0 ? Client::Kind::kBlocksOnly : Client::Kind::kWholeNode));
    Client& client = *clients.back();
    fetches.push_back(asio::co_spawn(client.strand, fetch_blocks(client, *loopback, kRequestsPerClient, answered),
                                     asio::use_future));
  }

  // The forwarder holds back: the engine answers until the channel is full,
  // and then no more.
  const auto started = std::chrono::steady_clock::now();
  while (answered < kAnsweredWhileFull && std::chrono::steady_clock::now() - started < kPatience) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(answered.load(), kAnsweredWhileFull);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(answered.load(), kAnsweredWhileFull) << "answered although its line could not be queued";
  EXPECT_EQ(delivered.count(), listen_lines);

  ASSERT_TRUE(gate.try_send(std::error_code{}, release));

  // Every request is answered with the zero block, whichever way the
  // forwarder went.
  for (std::size_t i = 0; i < fetches.size(); ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    ASSERT_EQ(fetches[i].wait_for(kPatience), std::future_status::ready);
    const Fetched fetched = fetches[i].get();
    EXPECT_EQ(fetched.zero_blocks, kRequestsPerClient);
    EXPECT_EQ(fetched.other_blocks, 0u);
    EXPECT_TRUE(fetched.failures.empty()) << fetched.failures.front();
  }
  EXPECT_EQ(answered.load(), kRequests);

  if (release == Release::kGoAway) {
    // The queued lines went with the receiving end; none came after.
    EXPECT_EQ(delivered.count(), listen_lines);
    return;
  }
  // Every line arrived, in pairs: 1 before each answer, 0 after it.
  ASSERT_TRUE(delivered.wait_for_count(listen_lines + 2 * kRequests));
  std::lock_guard lock(delivered.mutex);
  ASSERT_EQ(delivered.lines.size(), listen_lines + 2 * kRequests);
  for (std::size_t i = listen_lines; i < delivered.lines.size(); i += 2) {
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_EQ(delivered.lines[i], "Downloads ativos na rede: 1");
    EXPECT_EQ(delivered.lines[i + 1], "Downloads ativos na rede: 0");
  }
}

INSTANTIATE_TEST_SUITE_P(Release, EngineThreads, ::testing::Values(Release::kReadEverything, Release::kGoAway),
                         [](const ::testing::TestParamInfo<Release>& info) {
                           return info.param == Release::kReadEverything ? std::string("ForwarderReadsAgain")
                                                                         : std::string("ForwarderGoesAway");
                         });

}  // namespace
}  // namespace orvik::p2p
