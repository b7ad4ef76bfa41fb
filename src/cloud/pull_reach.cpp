#include "cloud/pull_reach.h"

#include "cloud/manifest_record.h"

namespace cloud {

Reach PullReach::Next(Clock::time_point now) const {
  if (!wide_at_ || now - *wide_at_ >= t_.wide_every) return Reach::kWide;
  if (!recheck_at_ || now - *recheck_at_ >= t_.recheck_every) return Reach::kRecheck;
  return Reach::kOnward;
}

std::string PullReach::Since(Reach reach, std::string_view stored, std::string_view clock) const {
  switch (reach) {
    case Reach::kWide:
      return CursorForQuery(stored, clock, t_.wide);
    case Reach::kOnward:
      return CursorForQuery(stored, clock, std::chrono::nanoseconds(0));
    case Reach::kRecheck:
      break;
  }
  std::string since = CursorForQuery(stored, clock, t_.near_overlap);
  if (since.empty()) return since;
  // Back to the last recheck, so what onward pulls read since then is read once more. Both are
  // written alike (fixed width, UTC), so the earlier is the smaller text.
  std::string back = CursorForQuery(recheck_clock_, "", t_.near_overlap);
  return !back.empty() && back < since ? back : since;
}

void PullReach::Done(Reach reach, Clock::time_point started, std::string_view server_time) {
  if (reach == Reach::kOnward) return;
  if (reach == Reach::kWide) wide_at_ = started;
  recheck_at_ = started;
  recheck_clock_ = std::string(server_time);
}

}  // namespace cloud
