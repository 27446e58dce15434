#include "p2p/allocator_tuning.h"

#include <malloc.h>

namespace orvik::p2p {

void tune_allocator_for_block_traffic() {
  // Fixed values also stop glibc from moving these limits on its own.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory));
}

}  // namespace orvik::p2p
