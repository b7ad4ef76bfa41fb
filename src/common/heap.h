#pragma once
// Giving freed memory back to the system.

namespace common {

// Fixes the allocator's thresholds for the life of the process (glibc's `mallopt`), called once
// at the start, before other threads: a block of 128 KiB or more gets pages of its own, handed
// back when it is freed, and a thread's arena gives back a free top larger than 128 KiB. Left to
// itself glibc raises both thresholds each time a larger block is freed (a manifest page's body),
// up to 32 and 64 MB, and `ReturnFreedMemory` never cuts the free top of a thread's arena: an
// agent idle after a first pull kept 3 to 15 MB it no longer used. Elsewhere it does nothing.
void ReturnFreedMemoryPromptly();

// Hands the free pages of every malloc arena back to the system (glibc's `malloc_trim`), after
// a burst of work (a manifest pull) has freed its buffers. Elsewhere it does nothing.
void ReturnFreedMemory();

}  // namespace common
