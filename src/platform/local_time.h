#pragma once
// The local civil time of an instant, with the offset from UTC in force then.
//
// Thread-safety: may be called from any thread.

#include <ctime>

namespace platform {

struct LocalTime {
  std::tm tm{};             // the local calendar fields
  long utcOffsetSeconds = 0;  // local minus UTC at that instant (east positive)
};

LocalTime ToLocalTime(std::time_t t);

}  // namespace platform
