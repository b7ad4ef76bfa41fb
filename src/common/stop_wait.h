#pragma once
// A condition variable whose waits also end on a stop request, without a stop callback.
//
// `std::condition_variable_any`'s stop-token waits register a `std::stop_callback` on every call,
// and destroying one while a `request_stop` on another thread still runs it waits on a semaphore
// inside the standard library. Where that library has no futex (MinGW-w64), that wait can miss its
// wake-up and sleep for ever, so a stop could hang the very thread it should end. These waits
// instead sleep on a plain `std::condition_variable` at most `StopWaitTiming::kRecheck` at a time
// and look at the token between sleeps: a notify still wakes them at once, a stop within a recheck.
//
// Thread-safety: as `std::condition_variable`; the lock is a `std::unique_lock<std::mutex>` held
// by the caller, and the predicate runs under it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace common {

struct StopWaitTiming {
  // How long a waiting thread may take to notice a stop request.
  static constexpr std::chrono::milliseconds kRecheck{50};
};

class StopCondition {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  // Waits until `pred` holds or `stop` is requested; returns `pred()`.
  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& lock, std::stop_token stop, Pred pred) {
    while (!pred()) {
      if (stop.stop_requested()) return false;
      cv_.wait_for(lock, StopWaitTiming::kRecheck);
    }
    return true;
  }

  // Waits until `pred` holds, `stop` is requested or `deadline` passes; returns `pred()`.
  template <class Clock, class Duration, class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lock, std::stop_token stop,
                  const std::chrono::time_point<Clock, Duration>& deadline, Pred pred) {
    while (!pred()) {
      if (stop.stop_requested()) return false;
      const auto now = Clock::now();
      if (now >= deadline) return false;
      const auto slice = now + StopWaitTiming::kRecheck;
      if (slice < deadline) cv_.wait_until(lock, slice);
      else cv_.wait_until(lock, deadline);
    }
    return true;
  }

  template <class Rep, class Period, class Pred>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::stop_token stop,
                std::chrono::duration<Rep, Period> timeout, Pred pred) {
    return wait_until(lock, stop, std::chrono::steady_clock::now() + timeout, std::move(pred));
  }

 private:
  std::condition_variable cv_;
};

// Sleeps until `deadline` unless a stop is requested first; false when stopped.
template <class Clock, class Duration>
bool SleepUntil(std::stop_token stop, const std::chrono::time_point<Clock, Duration>& deadline) {
  std::mutex mu;
  StopCondition cv;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

// Sleeps for `d` unless a stop is requested first; false when stopped.
template <class Rep, class Period>
bool SleepFor(std::stop_token stop, std::chrono::duration<Rep, Period> d) {
  return SleepUntil(stop, std::chrono::steady_clock::now() + d);
}

}  // namespace common
