/*
 * Keeps the earliest end set for the store's lock waits in one atomic, and hands itself to each
 * connection so its waits read it.
 */
#include "db/wait_bound.h"

#include <algorithm>

#include "db/sqlite.h"

namespace db {

void WaitBound::EndAt(std::chrono::steady_clock::time_point at) {
  // Clamped to at least 1, since 0 in `end_` means no end was set.
  const int64_t ns = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
  int64_t cur = end_.load();
  // A failed swap reloads `cur`, so the loop stops once the stored end is already earlier or this
  // one is stored.
  while ((cur == 0 || ns < cur) && !end_.compare_exchange_weak(cur, ns)) {
  }
}

std::chrono::steady_clock::time_point WaitBound::End() const {
  const int64_t end = end_.load();
  if (end == 0) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(end)));
}

void WaitBound::Bind(Conn& c) const { c.BoundWaits(this); }

}  // namespace db
