#include "db/wait_bound.h"

#include <algorithm>

#include "db/sqlite.h"

namespace db {

void WaitBound::EndAt(std::chrono::steady_clock::time_point at) {
  const int64_t ns = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
  int64_t cur = end_.load();
  while ((cur == 0 || ns < cur) && !end_.compare_exchange_weak(cur, ns)) {
  }
}

std::chrono::milliseconds WaitBound::Allowed() const {
  const int64_t end = end_.load();
  if (end == 0) return usual_;
  const auto left = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(end)) - std::chrono::steady_clock::now();
  return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0), usual_);
}

void WaitBound::Fit(Conn& c) const { c.SetBusyTimeout(Allowed()); }

}  // namespace db
