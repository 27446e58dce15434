// The pure state of mDNS discovery: the per-address query schedule and the
// table of learned pairs.
#include <gtest/gtest.h>

#include <array>

#include "net/core/identity.h"
#include "net/mdns/peer_table.h"
#include "net/mdns/query_schedule.h"
#include "support/seeded_identity.h"

namespace orvik::net::mdns {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(MdnsQuerySchedule, DoublesFromOneSecondThenSettlesOnTheIntervalPlusJitter) {
  const auto t0 = QuerySchedule::Clock::time_point{} + seconds(1000);
  QuerySchedule schedule(QueryTiming{}, milliseconds(37), t0);
  EXPECT_EQ(schedule.next_query(), t0);  // the first query goes out at once
  std::vector<long long> gaps;
  auto last = t0;
  for (int i = 0; i < 12; ++i) {
    schedule.on_query_sent(schedule.next_query());
    gaps.push_back(std::chrono::duration_cast<milliseconds>(schedule.next_query() - last).count());
    last = schedule.next_query();
  }
  EXPECT_EQ(gaps, (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300037,
                                          300037, 300037}));
}

TEST(MdnsQuerySchedule, MissedTicksAreSkippedNotMadeUp) {
  const auto t0 = QuerySchedule::Clock::time_point{} + seconds(1000);
  QuerySchedule schedule(QueryTiming{}, milliseconds(0), t0);
  // Busy for 10 s before the first query went out: the deadlines at 1, 3 and
  // 7 s are gone; the next is the one at 15 s, and the schedule goes on from it.
  schedule.on_query_sent(t0 + seconds(10));
  EXPECT_EQ(schedule.next_query(), t0 + seconds(15));
  schedule.on_query_sent(t0 + seconds(15));
  EXPECT_EQ(schedule.next_query(), t0 + seconds(31));
}

TEST(MdnsQuerySchedule, DoublingStopsWhereTheDoubledGapWouldReachTheInterval) {
  const auto t0 = QuerySchedule::Clock::time_point{};
  QuerySchedule schedule(QueryTiming{milliseconds(10), milliseconds(50), milliseconds(5)}, milliseconds(3), t0);
  std::vector<long long> at;
  for (int i = 0; i < 5; ++i) {
    schedule.on_query_sent(schedule.next_query());
    at.push_back(std::chrono::duration_cast<milliseconds>(schedule.next_query() - t0).count());
  }
  // Gaps 10, 20, 40; the doubled 80 would pass the 50 ms interval: 53 from then on.
  EXPECT_EQ(at, (std::vector<long long>{10, 30, 70, 123, 176}));
}

TEST(MdnsPeerTable, NewPairsOnceRenewalsMoveExpiryToTheLaterAndExpiryDropsInOrder) {
  const PeerId p = peer_from_seed(1), q = peer_from_seed(2);
  const Multiaddr a = *Multiaddr::parse("/ip4/10.0.0.1/tcp/1"), b = *Multiaddr::parse("/ip4/10.0.0.1/tcp/2");
  const auto t = Clock::time_point{} + seconds(10000);
  PeerTable table;
  EXPECT_TRUE(table.observe(p, a, t + seconds(120)));
  EXPECT_TRUE(table.observe(p, b, t + seconds(360)));
  EXPECT_TRUE(table.observe(q, a, t + seconds(100)));
  EXPECT_FALSE(table.observe(p, a, t + seconds(200)));  // renewal: later expiry
  EXPECT_FALSE(table.observe(p, a, t + seconds(50)));   // earlier one does not shorten it
  EXPECT_EQ(table.addresses_of(p), (std::vector<Multiaddr>{a, b}));
  EXPECT_EQ(table.next_expiry(), t + seconds(100));

  EXPECT_TRUE(table.take_expired(t + seconds(99)).empty());
  EXPECT_EQ(table.take_expired(t + seconds(100)), (std::vector<PeerAddress>{{q, a}}));
  EXPECT_TRUE(table.take_expired(t + seconds(199)).empty());
  EXPECT_EQ(table.take_expired(t + seconds(400)), (std::vector<PeerAddress>{{p, a}, {p, b}}));
  EXPECT_FALSE(table.next_expiry());
  // A pair learned again after it expired is new once more.
  EXPECT_TRUE(table.observe(q, a, t + seconds(500)));
}

}  // namespace
}  // namespace orvik::net::mdns
