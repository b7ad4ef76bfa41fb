#pragma once
// A countdown that threads wait on, as `std::latch`, but on a plain mutex and condition variable:
// where the standard library has no futex (MinGW-w64), the waits of `std::latch` and of the
// standard semaphores can miss their wake-up and never return.

#include <condition_variable>
#include <mutex>

namespace testsupport {

class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void CountDown() {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_ > 0 && --count_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }
  void ArriveAndWait() {
    CountDown();
    Wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_;  // guarded by mu_
};

}  // namespace testsupport
