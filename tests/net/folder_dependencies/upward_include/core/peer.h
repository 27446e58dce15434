// A layer below the swarm that reaches up into it.
#include "net/swarm/swarm.h"
