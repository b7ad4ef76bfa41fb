#pragma once
// Sleeping that a stop request cuts short.

#include <chrono>
#include <stop_token>

#include "common/stop_wait.h"

namespace setupui {

// Waits `d` unless `stop` comes first; false when stopped.
inline bool Pause(std::stop_token stop, std::chrono::milliseconds d) {
  return common::SleepFor(stop, d);
}

}  // namespace setupui
