#include "platform/facilities.h"

namespace platform {

// The installation is not built for Windows yet; the rest is.
common::Status Provides(Facility f) {
  if (f == Facility::kInstall) return common::Fail(Unavailable(f));
  return {};
}

}  // namespace platform
