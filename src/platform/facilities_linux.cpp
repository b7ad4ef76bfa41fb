#include "platform/facilities.h"

namespace platform {

// Every facility has its stand-in here.
common::Status Provides(Facility) { return {}; }

}  // namespace platform
