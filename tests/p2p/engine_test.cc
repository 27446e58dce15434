#include "p2p/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "net/core/identity.h"
#include "net/tcp/multiaddr_endpoint.h"
#include "net/multistream/negotiation.h"
#include "net/noise/channel.h"
#include "net/tcp/stream.h"
#include "net/upgrade/noise_yamux.h"
#include "net/core/muxed_connection.h"
#include "p2p/file_transfer.h"

namespace orvik::p2p {
namespace {

using namespace std::chrono_literals;

// A run time with a few worker threads, stopped and joined at the end.
class RunTime {
 public:
  explicit RunTime(int threads = 4) : guard_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
  }
  ~RunTime() {
    guard_.reset();
    io_.stop();
    for (auto& w : workers_) w.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

// Discovery that sees no interface but loopback: nothing is announced or found.
EngineEnvironment quiet_environment(std::ostream& out) {
  EngineEnvironment environment;
  environment.out = &out;
  environment.mdns.list_addresses = [] {
    return base::expected<net::tcp::InterfaceAddresses, std::error_code>(net::tcp::InterfaceAddresses{});
  };
  return environment;
}

// Takes the next line, or nothing when the channel ended or `timeout` passed.
std::optional<std::string> next_line(asio::io_context& io, LogReceiver& rx, std::chrono::milliseconds timeout) {
  auto future = asio::co_spawn(io, rx.receive(), asio::use_future);
  if (future.wait_for(timeout) != std::future_status::ready) return std::string("<timeout>");
  return future.get();
}

TEST(Engine, ConstructionFailureLeavesThePeerIdLineAndEndsTheChannelWithoutALine) {
  RunTime runtime;
  std::ostringstream out;
  EngineEnvironment environment = quiet_environment(out);
  environment.mdns.list_addresses = [] {
    return base::expected<net::tcp::InterfaceAddresses, std::error_code>(
        base::unexpected(std::make_error_code(std::errc::permission_denied)));
  };
  auto [tx, rx] = make_log_channel(LOG_CHANNEL_CAPACITY);
  asio::co_spawn(runtime.io(), engine_task(std::move(tx), environment), asio::use_future).get();

  EXPECT_EQ(next_line(runtime.io(), rx, 2000ms), std::nullopt);
  const std::string printed = out.str();
  EXPECT_EQ(printed.rfind("Meu Peer ID Local (E2EE Pronto): PeerId(\"12D3KooW", 0), 0u) << printed;
  EXPECT_EQ(printed.back(), '\n');
}

// Reads listen lines until the loopback one; nothing when a line does not
// come or is not a listen line.
std::optional<net::Multiaddr> loopback_listen_address(asio::io_context& io, LogReceiver& rx) {
  const std::string prefix = "Rede Secura P2P ativa em: ";
  for (;;) {
    auto line = next_line(io, rx, 5000ms);
    if (!line || *line == "<timeout>" || line->rfind(prefix, 0) != 0) return std::nullopt;
    auto address = net::Multiaddr::parse(line->substr(prefix.size()));
    if (address && address->to_string().rfind("/ip4/127.0.0.1/", 0) == 0) return address;
  }
}

// A client node of our own: a swarm whose only behaviour is the block protocol.
struct Client {
  explicit Client(asio::io_context& io) {
    auto key = net::Ed25519KeyPair::generate();
    auto noise = net::noise::Config::create(*key);
    auto behaviour = std::make_unique<FileTransfer>();
    files = behaviour.get();
    swarm =
        std::make_unique<net::swarm::Swarm>(io.get_executor(), net::PeerId::from_public_key(key->public_key()),
                                            std::make_shared<net::upgrade::NoiseYamux>(std::move(*noise)),
                                            std::move(behaviour), net::swarm::Config{.idle_connection_timeout = 10s});
  }
  std::unique_ptr<net::swarm::Swarm> swarm;
  FileTransfer* files = nullptr;
};

// Dials `address`, sends `requests` and collects the responses.
asio::awaitable<std::vector<BlockResponse>> request_blocks(Client& client, net::Multiaddr address,
                                                           std::vector<BlockRequest> requests) {
  std::vector<BlockResponse> responses;
  EXPECT_FALSE(client.swarm->dial(address));
  for (;;) {
    net::swarm::Event event = co_await client.swarm->next_event();
    if (auto* established = std::get_if<net::swarm::ConnectionEstablished>(&event)) {
      for (const auto& r : requests) client.files->send_request(established->peer, r);
    } else if (auto* error = std::get_if<net::swarm::OutgoingConnectionError>(&event)) {
      ADD_FAILURE() << "dial failed: " << error->error.message();
      co_return responses;
    } else if (auto* behaviour = std::get_if<net::swarm::BehaviourEvent>(&event)) {
      auto* transfer = behaviour->event.get<FileTransferEvent>();
      if (transfer == nullptr) continue;
      if (auto* response = std::get_if<FileTransferResponse>(transfer)) {
        responses.push_back(std::move(response->response));
        if (responses.size() == requests.size()) co_return responses;
      } else if (auto* failure = std::get_if<FileTransferOutboundFailure>(transfer)) {
        ADD_FAILURE() << "a request failed: kind " << static_cast<int>(failure->error.kind) << " "
                      << failure->error.detail;
        co_return responses;
      }
    }
  }
}

TEST(Engine, ListensThenAnswersEveryBlockRequestWithZerosAndTwoLines) {
  RunTime runtime;
  std::ostringstream out;
  auto [tx, rx] = make_log_channel(LOG_CHANNEL_CAPACITY);
  asio::co_spawn(runtime.io(), engine_task(std::move(tx), quiet_environment(out)), asio::detached);

  // One line per interface address, all with the same port; the loopback one
  // is the one we dial.
  std::optional<net::Multiaddr> loopback;
  std::string port;
  for (;;) {
    auto line = next_line(runtime.io(), rx, 5000ms);
    ASSERT_TRUE(line && *line != "<timeout>") << "no listen line for loopback";
    const std::string prefix = "Rede Secura P2P ativa em: ";
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    auto address = net::Multiaddr::parse(line->substr(prefix.size()));
    ASSERT_TRUE(address) << *line;
    const std::string text = address->to_string();
    const std::string this_port = text.substr(text.rfind('/') + 1);
    if (port.empty()) port = this_port;
    EXPECT_EQ(this_port, port) << "listen addresses with different ports";
    if (text.rfind("/ip4/127.0.0.1/tcp/", 0) == 0) {
      loopback = address;
      break;
    }
  }

  Client client(runtime.io());
  std::vector<BlockRequest> requests = {
      {"abc", 7}, {"", 0}, {std::string(64, 'f'), 18446744073709551615ull}};
  auto responses = asio::co_spawn(runtime.io(), request_blocks(client, *loopback, requests), asio::use_future);
  ASSERT_EQ(responses.wait_for(20s), std::future_status::ready);
  auto blocks = responses.get();
  ASSERT_EQ(blocks.size(), requests.size());
  for (const auto& block : blocks) {
    EXPECT_EQ(block.data, std::vector<std::uint8_t>(BLOCK_SIZE, 0));
  }

  // Listen lines for other interfaces may still come; then each request gives 1 then 0.
  std::vector<std::string> serving;
  while (serving.size() < 2 * requests.size()) {
    auto line = next_line(runtime.io(), rx, 5000ms);
    ASSERT_TRUE(line && *line != "<timeout>");
    if (line->rfind("Rede Secura P2P ativa em: ", 0) == 0) continue;
    serving.push_back(*line);
  }
  for (std::size_t i = 0; i < serving.size(); i += 2) {
    EXPECT_EQ(serving[i], "Downloads ativos na rede: 1");
    EXPECT_EQ(serving[i + 1], "Downloads ativos na rede: 0");
  }
}

TEST(Engine, AFullChannelHoldsTheEngineBackWithoutLosingALine) {
  RunTime runtime;
  std::ostringstream out;
  // A channel of one line: every second line waits for the reader.
  auto [tx, rx] = make_log_channel(1);
  asio::co_spawn(runtime.io(), engine_task(std::move(tx), quiet_environment(out)), asio::detached);

  std::optional<net::Multiaddr> loopback = loopback_listen_address(runtime.io(), rx);
  ASSERT_TRUE(loopback) << "no listen line for loopback";

  Client client(runtime.io());
  std::vector<BlockRequest> requests(5, BlockRequest{"x", 1});
  auto responses = asio::co_spawn(runtime.io(), request_blocks(client, *loopback, requests), asio::use_future);

  // Read slowly: the engine must wait for room rather than drop a line.
  std::vector<std::string> serving;
  while (serving.size() < 2 * requests.size()) {
    std::this_thread::sleep_for(30ms);
    auto line = next_line(runtime.io(), rx, 10000ms);
    ASSERT_TRUE(line && *line != "<timeout>");
    if (line->rfind("Rede Secura P2P ativa em: ", 0) == 0) continue;
    serving.push_back(*line);
  }
  ASSERT_EQ(responses.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(responses.get().size(), requests.size());
  for (std::size_t i = 0; i < serving.size(); i += 2) {
    EXPECT_EQ(serving[i], "Downloads ativos na rede: 1");
    EXPECT_EQ(serving[i + 1], "Downloads ativos na rede: 0");
  }
}

// What a requester saw on a stream it never half-closed.
struct UnfinishedExchange {
  std::string setup_error;  // empty when the protocol was agreed
  std::string answer;       // bytes the engine sent after the agreement
  std::string ending;       // how the stream ended
  std::chrono::steady_clock::duration lasted{};  // from the agreement to the end
};

// Connects to `address` with Noise and Yamux, opens one stream, has
// FILE_TRANSFER_PROTOCOL agreed (waiting for the engine's acceptance), writes
// a whole request without closing its side, and reads until the stream ends.
// Gives up (aborting the stream) after `give_up`. Runs on one strand.
asio::awaitable<UnfinishedExchange> request_without_half_close(net::Multiaddr address,
                                                                std::chrono::seconds give_up) {
  UnfinishedExchange seen;
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  std::error_code connect_error;
  co_await socket.async_connect(*net::tcp::to_endpoint(address), asio::redirect_error(asio::use_awaitable, connect_error));
  if (connect_error) {
    seen.setup_error = "connect: " + connect_error.message();
    co_return seen;
  }
  auto key = net::Ed25519KeyPair::generate();
  net::upgrade::NoiseYamux upgrade(*net::noise::Config::create(*key));
  auto upgraded = co_await upgrade.upgrade(std::make_unique<net::tcp::Stream>(std::move(socket)),
                                           net::Endpoint::kDialer, std::nullopt);
  if (!upgraded) {
    seen.setup_error = "upgrade: " + upgraded.error().message();
    co_return seen;
  }
  net::MuxedConnection& connection = *upgraded->session;
  auto opened = connection.open_stream();
  if (!opened) {
    seen.setup_error = "open stream: " + opened.error().message();
    co_return seen;
  }
  // Two proposals make the dialer wait for the answer instead of going on
  // lazily, so the clock starts once the engine has taken the stream.
  std::vector<std::string> proposals{std::string(FILE_TRANSFER_PROTOCOL), "/orvik/none/1.0.0"};
  auto agreed = co_await net::multistream::dial(std::move(*opened), std::move(proposals));
  if (!agreed || agreed->protocol != FILE_TRANSFER_PROTOCOL) {
    seen.setup_error = "negotiation: " + (agreed ? agreed->protocol : agreed.error().message());
    co_return seen;
  }
  const auto start = std::chrono::steady_clock::now();
  net::ByteStream& stream = *agreed->stream;
  std::string request;
  BlockRequest::serialize(BlockRequest{"sem-fim", 1}, request);
  if (auto error = co_await stream.write_all({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()})) {
    seen.setup_error = "write: " + error.message();
    co_return seen;
  }
  asio::steady_timer patience(executor, give_up);
  patience.async_wait([&stream](std::error_code ec) {
    if (!ec) stream.abort();
  });
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    auto read = co_await stream.read_some(buffer);
    if (!read || *read == 0) {
      seen.ending = read ? "end of stream" : read.error().message();
      break;
    }
    seen.answer.append(buffer.begin(), buffer.begin() + static_cast<long>(*read));
  }
  seen.lasted = std::chrono::steady_clock::now() - start;
  patience.cancel();
  connection.close();
  co_return seen;
}

TEST(Engine, AnExchangeNeverHalfClosedGetsNoAnswerAndEndsAfterTenSeconds) {
  RunTime runtime;
  std::ostringstream out;
  auto [tx, rx] = make_log_channel(LOG_CHANNEL_CAPACITY);
  asio::co_spawn(runtime.io(), engine_task(std::move(tx), quiet_environment(out)), asio::detached);
  std::optional<net::Multiaddr> loopback = loopback_listen_address(runtime.io(), rx);
  ASSERT_TRUE(loopback) << "no listen line for loopback";

  // The request is whole, but only the end of the requester's side says so:
  // the engine waits for it until the exchange's time is up.
  auto exchange = asio::co_spawn(asio::make_strand(runtime.io()), request_without_half_close(*loopback, 16s),
                                 asio::use_future);
  ASSERT_EQ(exchange.wait_for(30s), std::future_status::ready);
  const UnfinishedExchange seen = exchange.get();
  ASSERT_EQ(seen.setup_error, "");
  EXPECT_EQ(seen.answer, "");
  const double seconds = std::chrono::duration<double>(seen.lasted).count();
  EXPECT_GE(seconds, 9.0) << "ended (" << seen.ending << ") too early";
  EXPECT_LE(seconds, 14.0) << "ended (" << seen.ending << ") too late";
  // No request reached the engine, so it wrote no serving line.
  for (;;) {
    auto line = next_line(runtime.io(), rx, 100ms);
    if (!line || *line == "<timeout>") break;
    EXPECT_EQ(line->rfind("Rede Secura P2P ativa em: ", 0), 0u) << *line;
  }
}

}  // namespace
}  // namespace orvik::p2p
