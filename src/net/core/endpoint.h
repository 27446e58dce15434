// Endpoint: the role this node plays on a connection: it dialled it, or it
// accepted it. The connection upgrade, the swarm and its behaviours all speak
// of it.
#ifndef ORVIK_NET_CORE_ENDPOINT_H_
#define ORVIK_NET_CORE_ENDPOINT_H_

namespace orvik::net {

enum class Endpoint { kDialer, kListener };

}  // namespace orvik::net

#endif  // ORVIK_NET_CORE_ENDPOINT_H_
