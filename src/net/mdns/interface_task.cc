/*
 * Runs mDNS discovery on one interface address. start() builds the task, opens and configures its
 * socket, then spawns two coroutines on the strand, each holding a shared_ptr to the task.
 * query_loop sends the peer query whenever the QuerySchedule says to. receive_loop answers peer
 * queries with a snapshot of MemberLink's listen addresses, or turns announced peers into a
 * LearnedBatch pushed into the shared channel, then wakes the member. stop() sets `stopped_`,
 * closes the socket and cancels the timer, so both loops wake, see the flag and return, dropping
 * the last references.
 */
#include "net/mdns/interface_task.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <random>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "net/mdns/dns_message.h"
#include "net/mdns/records.h"

namespace orvik::net::mdns {
namespace {

// The jitter range is [0, max - 1], so a 100 ms maximum yields 0 to 99 ms. A zero or negative
// maximum means no jitter.
std::chrono::milliseconds draw_jitter(std::chrono::milliseconds max_jitter) {
  if (max_jitter.count() <= 0) return std::chrono::milliseconds(0);
  std::random_device device;
  std::uniform_int_distribution<long long> pick(0, max_jitter.count() - 1);
  return std::chrono::milliseconds(pick(device));
}

}  // namespace

InterfaceTask::InterfaceTask(Strand strand, asio::ip::address_v4 interface_address,
                             const InterfaceTaskSettings& settings, std::shared_ptr<MemberLink> member_link,
                             std::shared_ptr<LearnedQueue> queue)
    : strand_(strand),
      interface_address_(interface_address),
      settings_(settings),
      member_link_(std::move(member_link)),
      queue_(std::move(queue)),
      socket_(strand),
      timer_(strand),
      group_(asio::ip::make_address_v4(kGroupAddress), settings.port) {}

base::expected<std::shared_ptr<InterfaceTask>, std::error_code> InterfaceTask::start(
    Strand strand, asio::ip::address_v4 interface_address, const InterfaceTaskSettings& settings,
    std::shared_ptr<MemberLink> member_link, std::shared_ptr<LearnedQueue> queue) {
  auto task = std::make_shared<InterfaceTask>(strand, interface_address, settings, std::move(member_link),
                                              std::move(queue));
  // The socket is set up before any loop is spawned, so on failure the task is simply destroyed
  // with nothing pending.
  if (auto error = task->open_socket()) return base::unexpected(error);
  asio::co_spawn(strand, task->receive_loop(), asio::detached);
  asio::co_spawn(strand, task->query_loop(), asio::detached);
  return task;
}

std::error_code InterfaceTask::open_socket() {
  using asio::ip::udp;
  std::error_code ec;
  socket_.open(udp::v4(), ec);
  if (ec) return ec;
  // Address and port reuse must be set before bind, or a second task on the same port would fail
  // to bind.
  socket_.set_option(udp::socket::reuse_address(true), ec);
  if (ec) return ec;
  int one = 1;
  // Several tasks (and other mDNS responders) share port 5353.
  if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
    return {errno, std::system_category()};
  // Deliver only the group traffic of this socket's own membership, i.e. of
  // this interface, not that of every socket on the port.
  int zero = 0;
  if (::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0)
    return {errno, std::system_category()};
  socket_.bind(udp::endpoint(asio::ip::address_v4::any(), settings_.port), ec);
  if (ec) return ec;
  // Joining on this interface address, rather than on any interface, ties this socket's group
  // traffic to one interface.
  socket_.set_option(asio::ip::multicast::join_group(group_.address().to_v4(), interface_address_), ec);
  if (ec) return ec;
  // Queries and answers leave through the same interface they were learned on.
  socket_.set_option(asio::ip::multicast::outbound_interface(interface_address_), ec);
  if (ec) return ec;
  socket_.set_option(asio::ip::multicast::hops(255), ec);
  if (ec) return ec;
  // With loopback on, other sockets on this host bound to the port also see what this one sends.
  socket_.set_option(asio::ip::multicast::enable_loopback(true), ec);
  return ec;
}

void InterfaceTask::stop() {
  // The flag is set first; the aborted receive and cancelled wait both resume on the strand, check
  // it, and leave their loops.
  stopped_ = true;
  std::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
}

void InterfaceTask::send(std::vector<std::uint8_t> packet) {
  // The packet lives in a shared_ptr captured by the handler, so its bytes and the socket outlive
  // the asynchronous send. Send errors are ignored.
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::move(packet));
  socket_.async_send_to(asio::buffer(*buffer), group_,
                        [buffer, self = shared_from_this()](std::error_code, std::size_t) {});
}

asio::awaitable<void> InterfaceTask::query_loop() {
  auto self = shared_from_this();
  // Jitter is drawn once per task and fixed for the schedule's life.
  QuerySchedule schedule(settings_.timing, draw_jitter(settings_.timing.max_jitter),
                         std::chrono::steady_clock::now());
  // The query is built once and resent unchanged on every tick.
  const auto query = make_peer_query();
  while (!stopped_) {
    timer_.expires_at(schedule.next_query());
    std::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (stopped_) break;
    // A wait that ended in error without a stop just re-arms the timer for the schedule's next
    // time.
    if (ec) continue;
    send(query);
    schedule.on_query_sent(std::chrono::steady_clock::now());
  }
}

asio::awaitable<void> InterfaceTask::receive_loop() {
  auto self = shared_from_this();
  // 65,536 bytes is enough for any UDP datagram, so a datagram is never cut short.
  std::vector<std::uint8_t> buffer(65536);
  asio::ip::udp::endpoint sender;
  while (!stopped_) {
    std::error_code ec;
    std::size_t n = co_await socket_.async_receive_from(asio::buffer(buffer), sender,
                                                        asio::redirect_error(asio::use_awaitable, ec));
    if (stopped_) break;
    if (ec) {
      // These errors mean the socket has been closed, so no further receive can succeed.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      continue;  // e.g. an ICMP error reported on the socket: keep listening
    }
    auto message = parse_dns_message({buffer.data(), n});
    if (!message) continue;
    if (asks_for_peers(*message)) {
      auto listen = member_link_->listen_snapshot();
      if (auto answer = make_peer_answer(settings_.local, settings_.peer_name, listen, settings_.record_ttl))
        send(std::move(*answer));
      // A message that asks for peers is treated only as a query, never also read for announced
      // addresses.
      continue;
    }
    auto announced = read_peer_answer(*message, settings_.local);
    if (announced.empty()) continue;
    const auto now = std::chrono::steady_clock::now();
    LearnedBatch batch;
    batch.reserve(announced.size());
    // Each address's expiry is its announced time-to-live added to the arrival time.
    for (auto& a : announced) batch.push_back({std::move(a.peer), std::move(a.address), now + a.ttl});
    // The send suspends while the channel has no room, holding back this loop until the member
    // drains it.
    co_await queue_->async_send(std::error_code{}, std::move(batch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;  // the member is gone
    // The waker is called only after the batch is queued, so the member's poll finds it.
    member_link_->wake();
  }
}

}  // namespace orvik::net::mdns
