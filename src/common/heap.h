#pragma once
// Giving freed memory back to the system.

namespace common {

// Hands the free pages of every malloc arena back to the system (glibc's `malloc_trim`), after
// a burst of work (a manifest pull) has freed its buffers. Elsewhere it does nothing.
void ReturnFreedMemory();

}  // namespace common
