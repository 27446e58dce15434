// Test support for our swarms in one process: a swarm with a newly generated
// identity and the Noise + Yamux upgrade, and the threads of the run time
// that drive them. Stop the threads before the swarms they run go away.
#ifndef ORVIK_TESTS_SUPPORT_SWARM_FIXTURE_H_
#define ORVIK_TESTS_SUPPORT_SWARM_FIXTURE_H_

#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "net/core/identity.h"
#include "net/noise/channel.h"
#include "net/swarm/swarm.h"
#include "net/upgrade/noise_yamux.h"

namespace orvik::testing {

// A swarm on `io` whose identity is a fresh Ed25519 key; its peer id is the
// swarm's local_peer_id().
inline std::unique_ptr<net::swarm::Swarm> make_swarm(asio::io_context& io,
                                                     std::unique_ptr<net::swarm::NetworkBehaviour> behaviour,
                                                     net::swarm::Config config) {
  auto key = net::Ed25519KeyPair::generate();
  auto noise = net::noise::Config::create(*key);
  return std::make_unique<net::swarm::Swarm>(io.get_executor(), noise->local_peer_id(),
                                             std::make_shared<net::upgrade::NoiseYamux>(*noise), std::move(behaviour),
                                             config);
}

// Four threads running an io_context from start() until stop() (or
// destruction), kept running while the context has nothing to do.
class IoThreads {
 public:
  explicit IoThreads(asio::io_context& io) : io_(io) {}
  ~IoThreads() { stop(); }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  void start() {
    guard_.emplace(io_.get_executor());
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Returns once no thread runs the context any more.
  void stop() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  asio::io_context& io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace orvik::testing

#endif  // ORVIK_TESTS_SUPPORT_SWARM_FIXTURE_H_
