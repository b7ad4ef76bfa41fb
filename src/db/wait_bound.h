#pragma once
// The end of every wait of a store's connections for a lock that another connection or process
// holds. A wait normally lasts up to the store's busy timeout; once the agent stops, `EndAt`
// sets a moment by which every wait that starts from then on has ended, so a file held by
// another program cannot stretch the stop past what the service manager allows. A wait already
// under way keeps its own end.
//
// Thread-safety: `EndAt` from any thread; `Fit` by the thread that uses the connection, before
// each use of it. Owned by the store, which outlives its writer and readers.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace db {

class Conn;

class WaitBound {
 public:
  explicit WaitBound(std::chrono::milliseconds usual) : usual_(usual) {}
  WaitBound(const WaitBound&) = delete;
  WaitBound& operator=(const WaitBound&) = delete;

  // Every wait that starts after this call ends by `at` (the earliest of several calls holds).
  void EndAt(std::chrono::steady_clock::time_point at);
  // The longest a wait that starts now may last.
  std::chrono::milliseconds Allowed() const;
  // Gives `c` the wait `Allowed` says.
  void Fit(Conn& c) const;

 private:
  const std::chrono::milliseconds usual_;
  std::atomic<int64_t> end_{0};  // steady-clock nanoseconds since its epoch; 0: none
};

}  // namespace db
