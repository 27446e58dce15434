// One mDNS discovery task for one IPv4 interface address: a UDP socket on port
// 5353 joined to 224.0.0.251 on that interface, sending the peer query on its
// schedule, answering peer queries with the node's listen addresses and
// handing what answers announce to the mDNS member through the learned queue.
//
// Threads: start() and stop() are called on `strand`, where the task runs;
// the listen addresses and the member's waker are read under MemberLink's
// mutex. The task keeps itself alive (shared_from_this) until stop() has made
// both of its loops end. A socket that cannot be set up fails start(); nothing
// else is reported.
#ifndef ORVIK_NET_MDNS_INTERFACE_TASK_H_
#define ORVIK_NET_MDNS_INTERFACE_TASK_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "base/expected.h"
#include "net/mdns/query_schedule.h"
#include "net/core/multiaddr.h"
#include "net/core/peer_id.h"

namespace orvik::net::mdns {

// An address that one answer announced, valid until `expiry`.
struct LearnedAddress {
  PeerId peer;
  Multiaddr address;
  std::chrono::steady_clock::time_point expiry;
};
using LearnedBatch = std::vector<LearnedAddress>;
using LearnedQueue = asio::experimental::concurrent_channel<void(std::error_code, LearnedBatch)>;

// MemberLink: what the member and its interface tasks share, under one mutex:
// the listen addresses the tasks announce, and the member's waker, which a
// task calls once it has queued what it learned.
struct MemberLink {
  std::mutex mutex;
  std::vector<Multiaddr> listen_addresses;
  std::function<void()> waker;

  std::vector<Multiaddr> listen_snapshot() {
    std::lock_guard lock(mutex);
    return listen_addresses;
  }
  void wake() {
    std::function<void()> w;
    {
      std::lock_guard lock(mutex);
      w = waker;
    }
    if (w) w();
  }
};

struct InterfaceTaskSettings {
  PeerId local;
  std::string peer_name;
  std::chrono::seconds record_ttl;
  QueryTiming timing;
  std::uint16_t port;
};

class InterfaceTask : public std::enable_shared_from_this<InterfaceTask> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  static base::expected<std::shared_ptr<InterfaceTask>, std::error_code> start(
      Strand strand, asio::ip::address_v4 interface_address, const InterfaceTaskSettings& settings,
      std::shared_ptr<MemberLink> member_link, std::shared_ptr<LearnedQueue> queue);

  void stop();

  InterfaceTask(Strand strand, asio::ip::address_v4 interface_address, const InterfaceTaskSettings& settings,
                    std::shared_ptr<MemberLink> member_link, std::shared_ptr<LearnedQueue> queue);

 private:
  std::error_code open_socket();
  asio::awaitable<void> query_loop();
  asio::awaitable<void> receive_loop();
  void send(std::vector<std::uint8_t> packet);

  Strand strand_;
  asio::ip::address_v4 interface_address_;
  InterfaceTaskSettings settings_;
  std::shared_ptr<MemberLink> member_link_;
  std::shared_ptr<LearnedQueue> queue_;
  asio::ip::udp::socket socket_;
  asio::steady_timer timer_;
  asio::ip::udp::endpoint group_;
  bool stopped_ = false;
};

}  // namespace orvik::net::mdns

#endif  // ORVIK_NET_MDNS_INTERFACE_TASK_H_
