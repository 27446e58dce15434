// Process-wide malloc settings for a node that moves block messages (131,082
// bytes each, buffers of up to 10 MiB): memory freed by one exchange is kept
// for the next instead of going back to the system, where every page would
// fault in again. Call once at start-up, before other threads run.
#ifndef ORVIK_P2P_ALLOCATOR_TUNING_H_
#define ORVIK_P2P_ALLOCATOR_TUNING_H_

#include <cstddef>

namespace orvik::p2p {

// Blocks below this size come from the heap, not from a fresh mapping each.
inline constexpr std::size_t kHeapBlockLimit = 4 * 1024 * 1024;
// Free memory at the top of a heap kept for reuse before it is trimmed.
inline constexpr std::size_t kKeptFreeMemory = 8 * 1024 * 1024;

void tune_allocator_for_block_traffic();

}  // namespace orvik::p2p

#endif  // ORVIK_P2P_ALLOCATOR_TUNING_H_
