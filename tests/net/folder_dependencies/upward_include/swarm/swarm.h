// Allowed: the swarm uses core.
#include "net/core/peer.h"
