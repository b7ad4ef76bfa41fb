/*
 * Fills the calendar fields with localtime_r and takes the offset from tm_gmtoff.
 */
#include "platform/local_time.h"

namespace platform {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  localtime_r(&t, &out.tm);
  out.utcOffsetSeconds = out.tm.tm_gmtoff;
  return out;
}

}  // namespace platform
