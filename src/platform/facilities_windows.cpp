#include "platform/facilities.h"

namespace platform {

// USB printers are not built for Windows yet; the rest is.
common::Status Provides(Facility f) {
  if (f == Facility::kUSB) return common::Fail(Unavailable(f));
  return {};
}

}  // namespace platform
