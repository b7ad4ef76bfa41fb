/*
 * Gives the system's id of the calling process, from GetCurrentProcessId, as an int.
 */
#include "platform/process_id.h"

#include <windows.h>

namespace platform {

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace platform
