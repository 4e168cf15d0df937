#include "memory_policy.hpp"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane {

void keep_freed_memory() {
#if defined(__GLIBC__)
  // glibc's own adaptive threshold starts at 128 KB and only rises after a block has already
  // been unmapped; 32 MB is the largest value it accepts.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

}  // namespace orvane
