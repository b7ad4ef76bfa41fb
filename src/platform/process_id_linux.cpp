/*
 * Gives the system's id of the calling process, from getpid.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace platform {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace platform
