#pragma once
// The system facilities a build of the programs may lack for now. A call into a missing one fails
// with an error that names it, and a mode that needs one refuses before doing anything.

#include "common/error.h"

namespace platform {

enum class Facility {
  kService,    // running under the service manager, and asking it to create, start or stop one
  kRegistry,   // the registry
  kUSB,        // USB printers
};

// The error of a call into a facility this build lacks (Windows code 120, not implemented).
common::Error Unavailable(Facility f);
// Logs that error, for the calls that have no error to return.
void LogUnavailable(Facility f);
// Nothing when this build provides the facility; else the same error.
common::Status Provides(Facility f);

}  // namespace platform
