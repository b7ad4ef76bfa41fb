#include "platform/facilities.h"

namespace platform {

// The service host and the service manager's client are built for Windows; the installation, the
// registry, USB printers, the desktop, elevation and other programs' processes are not yet.
common::Status Provides(Facility f) {
  if (f == Facility::kService) return {};
  return common::Fail(Unavailable(f));
}

}  // namespace platform
