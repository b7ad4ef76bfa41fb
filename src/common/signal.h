#pragma once
// A one-shot event: `Set` once, any number of `Wait`s return from then on.
//
// Built on a mutex and a condition variable rather than the standard atomic wait (semaphores,
// latches, `atomic::wait`): where the platform has no futex, as with the MinGW-w64 library, that
// wait checks the value and then sleeps without the notifier's lock, so a wake-up that falls in
// between is lost and the waiter sleeps for ever.
//
// Thread-safety: any number of setters and waiters.

#include <condition_variable>
#include <mutex>

namespace common {

class Signal {
 public:
  // Wakes the waiters under the lock, so a waiter that returns and ends the signal's life finds
  // the setter done with it.
  void Set() noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    cv_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;  // guarded by mu_
};

}  // namespace common
