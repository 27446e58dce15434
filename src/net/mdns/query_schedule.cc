#include "net/mdns/query_schedule.h"

namespace orvik::net::mdns {

QuerySchedule::QuerySchedule(const QueryTiming& timing, std::chrono::milliseconds jitter,
                             Clock::time_point start)
    : interval_(timing.query_interval),
      steady_gap_(timing.query_interval + jitter),
      gap_(timing.first_gap),
      next_(start) {
  if (gap_ >= timing.query_interval) gap_ = steady_gap_;
}

void QuerySchedule::on_query_sent(Clock::time_point now) {
  // Step through the schedule as if each deadline had been kept, skipping the
  // ones already behind `now`.
  do {
    next_ += gap_;
    if (gap_ != steady_gap_) gap_ = gap_ * 2 >= interval_ ? steady_gap_ : gap_ * 2;
  } while (next_ <= now);
}

}  // namespace orvik::net::mdns
