// The gossip router's settings, all in one place: the protocol versions it
// speaks and the default values peers can observe. Read by Router and
// Handler; constants only.
#ifndef ORVIK_NET_GOSSIPSUB_SETTINGS_H_
#define ORVIK_NET_GOSSIPSUB_SETTINGS_H_

#include <chrono>
#include <cstddef>
#include <string_view>

#include "net/gossipsub/frame.h"

namespace orvik::net::gossipsub {

// Offered in this order on our outbound stream, accepted on inbound ones.
// Floodsub is not offered.
inline constexpr std::string_view kProtocolV11 = "/meshsub/1.1.0";
inline constexpr std::string_view kProtocolV10 = "/meshsub/1.0.0";

inline constexpr std::size_t kMaxTransmitSize = kMaxFrame;  // 65,536 bytes, both ways

// Mesh degree and its bounds, gossip fan-out (D_lazy and the gossip factor),
// score and outbound quotas.
inline constexpr std::size_t kMeshN = 6;
inline constexpr std::size_t kMeshNLow = 5;
inline constexpr std::size_t kMeshNHigh = 12;
inline constexpr std::size_t kGossipLazy = 6;
inline constexpr double kGossipFactor = 0.25;
inline constexpr std::size_t kRetainScores = 4;
inline constexpr std::size_t kMeshOutboundMin = 2;

inline constexpr std::chrono::seconds kHeartbeatInitialDelay{5};
inline constexpr std::chrono::seconds kHeartbeatInterval{1};
inline constexpr std::chrono::seconds kFanoutTtl{60};
inline constexpr std::size_t kHistoryLength = 5;  // heartbeats of message cache
inline constexpr std::size_t kHistoryGossip = 3;  // of which gossiped
inline constexpr std::chrono::seconds kDuplicateCacheTime{60};  // seen-message cache
inline constexpr std::chrono::seconds kPublishedMessageIdsTime{10};
inline constexpr std::chrono::seconds kPruneBackoff{60};
inline constexpr std::chrono::seconds kUnsubscribeBackoff{10};
inline constexpr std::size_t kBackoffSlackHeartbeats = 1;
inline constexpr std::chrono::seconds kGraftFloodThreshold{10};
inline constexpr std::size_t kOpportunisticGraftTicks = 60;
inline constexpr std::size_t kOpportunisticGraftPeers = 2;
inline constexpr std::size_t kCheckExplicitPeersTicks = 300;
inline constexpr bool kDoPeerExchange = false;
inline constexpr bool kFloodPublish = true;
inline constexpr bool kValidateMessagesBeforeForwarding = false;
inline constexpr std::size_t kMaxIHaveMessages = 10;  // IHAVE messages from one peer per heartbeat
inline constexpr std::size_t kMaxIHaveLength = 5000;  // message ids asked of one peer per heartbeat
inline constexpr std::chrono::seconds kIWantFollowupTime{3};
inline constexpr std::size_t kGossipRetransmission = 3;  // IWANTs honoured per message id per peer

}  // namespace orvik::net::gossipsub

#endif  // ORVIK_NET_GOSSIPSUB_SETTINGS_H_
