#include "common/heap.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace common {

void ReturnFreedMemoryPromptly() {
#if defined(__GLIBC__)
  // glibc's own starting values; setting them keeps them from growing.
  constexpr int kThreshold = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kThreshold);
  mallopt(M_TRIM_THRESHOLD, kThreshold);
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  // Freed blocks stay in their thread's arena until trimmed; a pull's threads leave many.
  malloc_trim(0);
#endif
}

}  // namespace common
