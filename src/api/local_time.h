#pragma once
// The local wall-clock time as the test labels print it.

#include <ctime>

#include "common/timefmt.h"
#include "label/test_labels.h"
#include "platform/local_time.h"

namespace api {

inline label::LocalTime LocalNow() {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(common::Now()));
  const std::tm tm = platform::ToLocalTime(secs).tm;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace api
