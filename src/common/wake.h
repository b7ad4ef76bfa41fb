#pragma once
// A capacity-one wake-up: `Notify` never blocks and a pending wake is enough (several notifies
// before the waiter runs count as one). The waiter consumes it.
//
// Thread-safety: any number of notifiers, one waiter at a time.

#include <chrono>
#include <mutex>
#include <stop_token>

#include "common/stop_wait.h"

namespace common {

class Wake {
 public:
  void Notify() noexcept {
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  }

  // Consumes a pending wake without waiting; true when there was one.
  bool TryConsume() {
    std::lock_guard<std::mutex> lock(mu_);
    bool was = pending_;
    pending_ = false;
    return was;
  }

  // Waits for a wake, a stop request or the timeout; true when woken (the wake is consumed).
  template <class Rep, class Period>
  bool WaitFor(std::stop_token stop, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, stop, timeout, [&] { return pending_; });
    bool was = pending_;
    pending_ = false;
    return was;
  }

  // Waits until the deadline (steady clock); true when woken.
  bool WaitUntil(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, stop, deadline, [&] { return pending_; });
    bool was = pending_;
    pending_ = false;
    return was;
  }

 private:
  std::mutex mu_;
  StopCondition cv_;
  bool pending_ = false;  // guarded by mu_
};

}  // namespace common
