#include "platform/local_time.h"

#include <time.h>

namespace platform {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  localtime_s(&out.tm, &t);
  // The local fields read back as if they were UTC, minus the instant, is the offset.
  std::tm copy = out.tm;
  std::time_t asUTC = _mkgmtime(&copy);
  if (asUTC != static_cast<std::time_t>(-1)) out.utcOffsetSeconds = static_cast<long>(asUTC - t);
  return out;
}

}  // namespace platform
