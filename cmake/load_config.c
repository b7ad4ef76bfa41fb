/* The program's load configuration. What it is here for is one field: the folders the loader
 * searches for the DLLs this program imports, the system folder only (LOAD_LIBRARY_SEARCH_SYSTEM32).
 * Without it Windows looks in the program's own folder first, so an installer started from the
 * Downloads folder (or any folder a user may write) would load, with administrator rights, a DLL
 * of a system name planted beside it. Windows 10 1607 and later read the field; older ones ignore it.
 *
 * GNU ld does not point the image's load-configuration entry at this structure (the linker of
 * Visual C++ does, and fills the field from /DEPENDENTLOADFLAG); the build does it after linking,
 * with cmake/pe_load_config.py. */

#include <stddef.h>
#include <stdint.h>

/* The PE format's 64-bit load configuration up to its structured-exception fields; a loader reads
 * no further than Size says, so the later fields (control-flow guard and on) count as absent. */
struct LoadConfig64 {
  uint32_t size;
  uint32_t timeDateStamp;
  uint16_t majorVersion;
  uint16_t minorVersion;
  uint32_t globalFlagsClear;
  uint32_t globalFlagsSet;
  uint32_t criticalSectionDefaultTimeout;
  uint64_t deCommitFreeBlockThreshold;
  uint64_t deCommitTotalFreeThreshold;
  uint64_t lockPrefixTable;
  uint64_t maximumAllocationSize;
  uint64_t virtualMemoryThreshold;
  uint64_t processAffinityMask;
  uint32_t processHeapFlags;
  uint16_t csdVersion;
  uint16_t dependentLoadFlags;
  uint64_t editList;
  uint64_t securityCookie; /* none: the compiler's stack protector keeps its own guard */
  uint64_t seHandlerTable;
  uint64_t seHandlerCount;
};

_Static_assert(offsetof(struct LoadConfig64, dependentLoadFlags) == 78, "DependentLoadFlags lies at offset 78");
_Static_assert(sizeof(struct LoadConfig64) == 112, "the load configuration through SEHandlerCount is 112 bytes");

/* The name the image's tools look for. */
__attribute__((used)) const struct LoadConfig64 _load_config_used = {
    .size = sizeof(struct LoadConfig64),
    .dependentLoadFlags = 0x800, /* LOAD_LIBRARY_SEARCH_SYSTEM32 */
};
