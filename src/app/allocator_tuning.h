// Process-wide malloc settings of the program, whose peer node moves block
// messages (131,082 bytes each, buffers of up to 10 MiB): memory freed by one
// exchange is kept for the next instead of going back to the system, where
// every page would fault in again. Call once at start-up, before other threads
// run. Header only, so that the windowless node programs of the tests and
// benchmarks (tests/p2p/engine_node.cc, the interop block node) start the way
// the program does without linking it.
#ifndef ORVIK_APP_ALLOCATOR_TUNING_H_
#define ORVIK_APP_ALLOCATOR_TUNING_H_

#include <malloc.h>

#include <cstddef>

namespace orvik::app {

// Blocks below this size come from the heap, not from a fresh mapping each.
inline constexpr std::size_t kHeapBlockLimit = 4 * 1024 * 1024;
// Free memory at the top of a heap kept for reuse before it is trimmed.
inline constexpr std::size_t kKeptFreeMemory = 8 * 1024 * 1024;

inline void tune_allocator_for_block_traffic() {
  // Fixed values also stop glibc from moving these limits on its own.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory));
}

}  // namespace orvik::app

#endif  // ORVIK_APP_ALLOCATOR_TUNING_H_
