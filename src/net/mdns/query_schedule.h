// When one interface address sends its next mDNS query: at once, then after
// gaps of 1, 2, 4 ... s (doubling while the doubled gap stays below the query
// interval), then every query interval plus a jitter drawn once per address.
// A deadline already passed when the previous query went out is skipped, not
// made up. Pure: the caller passes the time; one instance per interface task.
#ifndef ORVIK_NET_MDNS_QUERY_SCHEDULE_H_
#define ORVIK_NET_MDNS_QUERY_SCHEDULE_H_

#include <chrono>

namespace orvik::net::mdns {

struct QueryTiming {
  std::chrono::milliseconds first_gap{1000};
  std::chrono::milliseconds query_interval{300'000};
  std::chrono::milliseconds max_jitter{100};  // jitter drawn from [0, max_jitter)
};

class QuerySchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // `jitter` is the per-address draw; the first query is due at `start`.
  QuerySchedule(const QueryTiming& timing, std::chrono::milliseconds jitter, Clock::time_point start);

  Clock::time_point next_query() const { return next_; }

  // A query went out at `now` (at or after next_query()): moves next_query()
  // to the first deadline of the schedule that lies after `now`.
  void on_query_sent(Clock::time_point now);

  // The gap that will follow the next query.
  std::chrono::milliseconds current_gap() const { return gap_; }

 private:
  std::chrono::milliseconds interval_;
  std::chrono::milliseconds steady_gap_;
  std::chrono::milliseconds gap_;
  Clock::time_point next_;
};

}  // namespace orvik::net::mdns

#endif  // ORVIK_NET_MDNS_QUERY_SCHEDULE_H_
