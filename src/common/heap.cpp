#include "common/heap.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace common {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  // Freed blocks stay in their thread's arena until trimmed; a pull's threads leave many.
  malloc_trim(0);
#endif
}

}  // namespace common
