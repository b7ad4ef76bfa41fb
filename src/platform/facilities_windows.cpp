#include "platform/facilities.h"

namespace platform {

// The service host, the installation, the registry, USB printers, the desktop, elevation and other
// programs' processes are not built for Windows yet.
common::Status Provides(Facility f) { return common::Fail(Unavailable(f)); }

}  // namespace platform
