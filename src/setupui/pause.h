#pragma once
// Sleeping that a stop request cuts short.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace setupui {

// Waits `d` unless `stop` comes first; false when stopped.
inline bool Pause(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace setupui
