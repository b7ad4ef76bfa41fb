/*
 * Serializes this process's opens of one device key: Acquire waits until nobody holds the key,
 * then records it, and Release erases it and wakes every waiter.
 */
#include "platform/usb_open_queue.h"

#include "platform/usb.h"

namespace platform {

std::optional<common::Error> USBOpenQueue::Acquire(std::stop_token stop, const std::string& key,
                                                   std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_until(lock, stop, deadline, [&] { return !held_.contains(key); })) {
    // When the stop and the deadline both came, the stop is reported.
    if (stop.stop_requested()) return USBAborted();
    return ErrUSBInUse;
  }
  held_.insert(key);
  return std::nullopt;
}

void USBOpenQueue::Release(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_.erase(key);
  }
  cv_.notify_all();
}

}  // namespace platform
