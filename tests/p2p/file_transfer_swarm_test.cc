// The block protocol member between two (or three) of our own swarms on
// loopback: requests in both directions, the per-connection limit of 100
// exchanges, and what a closed connection does to unanswered requests.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "net/swarm/swarm.h"
#include "p2p/file_transfer.h"
#include "support/swarm_fixture.h"

namespace orvik::p2p {
namespace {

using namespace std::chrono_literals;

// One node whose owner task keeps every block protocol event, and answers
// inbound requests at once with `answer` unless told to hold them.
struct Node {
  Node(asio::io_context& io, bool answer_at_once) : strand(asio::make_strand(io)), answer(answer_at_once) {
    net::swarm::Config config;
    config.idle_connection_timeout = 60s;
    swarm = orvik::testing::make_swarm(io, std::make_unique<FileTransfer>(), config);
    peer = swarm->local_peer_id();
    listen_address = *net::Multiaddr::parse("/ip4/127.0.0.1/tcp/0");
    swarm->listen(listen_address);
    listen_address = swarm->listen_addresses().at(0);
    asio::co_spawn(strand, run(), asio::detached);
  }

  FileTransfer& member() { return static_cast<FileTransfer&>(swarm->behaviour()); }

  asio::awaitable<void> run() {
    for (;;) {
      net::swarm::Event event = co_await swarm->next_event();
      auto* b = std::get_if<net::swarm::BehaviourEvent>(&event);
      if (!b) continue;
      auto* ft = b->event.get<FileTransferEvent>();
      if (!ft) continue;
      std::lock_guard lock(mutex);
      if (auto* in = std::get_if<FileTransferInboundRequest>(ft); in && answer) {
        FileTransfer::send_response(std::move(in->channel), BlockResponse{std::vector<std::uint8_t>(65536, 0)});
      }
      events.push_back(std::move(*ft));
      changed.notify_all();
    }
  }

  // Runs `f` on the owner's strand (where the member may be called) and waits.
  void on_owner(std::function<void()> f) {
    std::promise<void> done;
    asio::post(strand, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  template <typename E>
  std::size_t count() {
    std::lock_guard lock(mutex);
    return std::count_if(events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<E>(e); });
  }

  template <typename E>
  bool wait_count(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
               return std::holds_alternative<E>(e);
             })) >= n;
    });
  }

  asio::strand<asio::io_context::executor_type> strand;
  bool answer;
  net::PeerId peer;
  std::unique_ptr<net::swarm::Swarm> swarm;
  net::Multiaddr listen_address;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<FileTransferEvent> events;
};

class FileTransferSwarm : public ::testing::Test {
 protected:
  void SetUp() override { threads_.start(); }
  // The swarms go only once no thread runs their owner tasks any more.
  void TearDown() override {
    threads_.stop();
    nodes_.clear();
  }
  Node& node(bool answer_at_once) {
    nodes_.push_back(std::make_unique<Node>(io, answer_at_once));
    return *nodes_.back();
  }
  void request(Node& from, Node& to, BlockRequest r, int times = 1) {
    from.on_owner([&] {
      from.member().add_address(to.peer, to.listen_address);
      for (int i = 0; i < times; ++i) from.member().send_request(to.peer, r);
    });
  }

  asio::io_context io;

 private:
  orvik::testing::IoThreads threads_{io};
  std::vector<std::unique_ptr<Node>> nodes_;
};

TEST_F(FileTransferSwarm, RequestsGoBothWaysAndTheBlockArrivesWhole) {
  Node& a = node(true);
  Node& b = node(true);
  request(a, b, {"abc", 18446744073709551615ull});
  ASSERT_TRUE(a.wait_count<FileTransferResponse>(1));
  ASSERT_TRUE(b.wait_count<FileTransferResponseSent>(1));
  {
    std::lock_guard lock(b.mutex);
    auto& in = std::get<FileTransferInboundRequest>(b.events.front());
    EXPECT_EQ(in.request, (BlockRequest{"abc", 18446744073709551615ull}));
    EXPECT_EQ(in.peer, a.peer);
  }
  {
    std::lock_guard lock(a.mutex);
    for (auto& e : a.events) {
      if (auto* r = std::get_if<FileTransferResponse>(&e)) {
        EXPECT_EQ(r->response.data, std::vector<std::uint8_t>(65536, 0));
      }
    }
  }
  // The other way, over the same connection.
  request(b, a, {"back", 2});
  ASSERT_TRUE(b.wait_count<FileTransferResponse>(1));
  EXPECT_EQ(b.swarm->established_count(), 1u);
}

TEST_F(FileTransferSwarm, AHundredAndFirstExchangeOnAConnectionIsDroppedWhileOtherConnectionsAreServed) {
  Node& a = node(false);
  Node& holder = node(false);  // holds every request unanswered
  Node& c = node(false);
  // The first hundred are all held before the next is asked for, so both
  // ends agree on which exchange is the hundred-and-first.
  request(a, holder, {"x", 1}, 100);
  ASSERT_TRUE(holder.wait_count<FileTransferInboundRequest>(100));
  request(a, holder, {"x", 2});
  ASSERT_TRUE(a.wait_count<FileTransferOutboundFailure>(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(holder.count<FileTransferInboundRequest>(), 100u);
  EXPECT_EQ(holder.count<FileTransferInboundFailure>(), 0u);  // the dropped stream causes no event

  request(c, holder, {"other connection", 1});
  ASSERT_TRUE(holder.wait_count<FileTransferInboundRequest>(101));
  holder.on_owner([&] {
    for (auto& e : holder.events) {
      auto* in = std::get_if<FileTransferInboundRequest>(&e);
      if (in && in->request.file_hash == "other connection") {
        EXPECT_FALSE(FileTransfer::send_response(std::move(in->channel), BlockResponse{{1}}));
      }
    }
  });
  ASSERT_TRUE(c.wait_count<FileTransferResponse>(1));
}

TEST_F(FileTransferSwarm, AClosedConnectionFailsTheUnansweredRequestsAndTheirChannels) {
  Node& a = node(false);
  Node& holder = node(false);
  request(a, holder, {"x", 1}, 3);
  ASSERT_TRUE(holder.wait_count<FileTransferInboundRequest>(3));
  holder.on_owner([&] {
    for (auto id : holder.swarm->connections_to(a.peer)) holder.swarm->close_connection(id);
  });
  ASSERT_TRUE(holder.wait_count<FileTransferInboundFailure>(3));
  ASSERT_TRUE(a.wait_count<FileTransferOutboundFailure>(3));
  holder.on_owner([&] {
    for (auto& e : holder.events) {
      if (auto* in = std::get_if<FileTransferInboundRequest>(&e)) {
        auto back = FileTransfer::send_response(std::move(in->channel), BlockResponse{{1}});
        EXPECT_TRUE(back);  // handed back: nothing waits any more
      }
    }
  });
}

}  // namespace
}  // namespace orvik::p2p
