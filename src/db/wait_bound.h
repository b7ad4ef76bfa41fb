#pragma once
// The end of every wait of a store's connections for a lock that another connection or process
// holds. A wait normally lasts up to the connection's busy timeout; once the agent stops, `EndAt`
// sets a moment by which every wait has ended, the ones already under way included, so a file
// held by another program cannot stretch the stop past what the service manager allows.
//
// Thread-safety: `EndAt` and `End` from any thread. Owned by the store, which outlives its writer
// and readers; each connection reads it through `Bind` while it waits.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace db {

class Conn;

class WaitBound {
 public:
  WaitBound() = default;
  WaitBound(const WaitBound&) = delete;
  WaitBound& operator=(const WaitBound&) = delete;

  // Every wait ends by `at` (the earliest of several calls holds).
  void EndAt(std::chrono::steady_clock::time_point at);
  // The moment every wait ends by; the far future while none was set.
  std::chrono::steady_clock::time_point End() const;
  // Makes every wait of `c` end by `End`.
  void Bind(Conn& c) const;

 private:
  std::atomic<int64_t> end_{0};  // steady-clock nanoseconds since its epoch; 0: none
};

}  // namespace db
