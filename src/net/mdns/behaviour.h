// Behaviour: the swarm member that discovers peers on the local network by
// multicast DNS ("_p2p._udp.local", IPv4 only). It runs one discovery task per
// non-loopback IPv4 interface address, started and stopped as addresses come
// and go (polled), answers peer queries with the node's listen addresses (from
// the swarm's listen events) and reports what the tasks learn, through a
// queue of 10 batches, as Event values: each batch of newly learned
// (peer id, address) pairs once, and pairs whose time-to-live ran out.
//
// Threads: the NetworkBehaviour calls come from the swarm owner's task only;
// the tasks run on a strand of the executor given to create(). Destroying the
// member stops every task. It serves no protocol on connections.
#ifndef ORVIK_NET_MDNS_BEHAVIOUR_H_
#define ORVIK_NET_MDNS_BEHAVIOUR_H_

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "base/expected.h"
#include "net/tcp/interface_addresses.h"
#include "net/mdns/peer_table.h"
#include "net/mdns/query_schedule.h"
#include "net/mdns/records.h"
#include "net/swarm/network_behaviour.h"

namespace orvik::net::mdns {

struct Settings {
  std::chrono::seconds record_ttl = kRecordTtl;
  QueryTiming timing;  // 1 s doubling, 300 s interval, 0-99 ms jitter
  std::chrono::milliseconds interface_poll{1000};
  std::size_t queue_capacity = 10;
  std::uint16_t port = kPort;
  // Where the interface addresses come from (tests may substitute a list).
  std::function<base::expected<tcp::InterfaceAddresses, std::error_code>()> list_addresses =
      tcp::list_ipv4_interface_addresses;
};

struct Discovered {
  std::vector<PeerAddress> peers;
};
struct Expired {
  std::vector<PeerAddress> peers;
};
using Event = std::variant<Discovered, Expired>;

class StrandState;

class Behaviour final : public swarm::NetworkBehaviour {
 public:
  // Fails when the interface addresses cannot be read at all.
  static base::expected<std::unique_ptr<Behaviour>, std::error_code> create(asio::any_io_executor executor,
                                                                            const PeerId& local,
                                                                            Settings settings = {});
  ~Behaviour() override;

  swarm::HandlerOrDenied handle_established_inbound_connection(swarm::ConnectionId, const PeerId&, const Multiaddr&,
                                                               const Multiaddr&) override;
  swarm::AddressesOrDenied handle_pending_outbound_connection(swarm::ConnectionId, const std::optional<PeerId>& peer,
                                                              std::span<const Multiaddr>, Endpoint) override;
  swarm::HandlerOrDenied handle_established_outbound_connection(swarm::ConnectionId, const PeerId&, const Multiaddr&,
                                                                Endpoint) override;
  void on_swarm_event(const swarm::Event& event) override;
  void on_connection_handler_event(const PeerId&, swarm::ConnectionId, swarm::AnyMessage) override;
  std::optional<swarm::BehaviourAction> poll(const swarm::Waker& waker) override;

  // The same as poll() without the wrapping, for users outside a swarm.
  std::optional<Event> poll_event(const swarm::Waker& waker);

  // The addresses this node announces.
  std::vector<Multiaddr> listen_addresses() const;

 private:
  explicit Behaviour(std::shared_ptr<StrandState> strand_state);

  std::shared_ptr<StrandState> strand_state_;
  PeerTable table_;
};

}  // namespace orvik::net::mdns

#endif  // ORVIK_NET_MDNS_BEHAVIOUR_H_
