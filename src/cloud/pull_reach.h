#pragma once
// How far behind the stored manifest cursors each pull reads again.
//
// Reading again is what catches a late commit at the cloud: a row whose change time is already
// behind a cursor when it becomes visible. Reading far back on every pull, though, serves the
// changes of those minutes again and again: during a rush, every check-in of the last minutes
// with each pull. So the reach varies:
//   - wide: the first pull of a run and then every `wide_every`, `wide` back (minutes of late
//     commits are still caught);
//   - recheck: at most every `recheck_every`, back to `near_overlap` before the cloud's clock at the last
//     recheck, so everything that came since is read once more (a commit late by up to `near_overlap` is
//     caught at the next recheck, however often pulls run meanwhile);
//   - onward: in between, the cursor itself (the last page's, or the cloud's clock at the last
//     pull when later), so a pull nudged by a change brings that change and hardly anything else.
// A full pull counts as a wide one. The reach lives in memory only: after a restart the first
// pull is wide again.
//
// Owner: the manifest pull. Thread-safety: none; used by one pull at a time (the cycle lock).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cloud {

struct ReachTiming {
  std::chrono::nanoseconds wide = std::chrono::minutes(5);         // the wide overlap
  std::chrono::nanoseconds wide_every = std::chrono::minutes(10);  // how often a pull reaches that far
  std::chrono::nanoseconds near_overlap = std::chrono::seconds(10);  // the recheck's overlap
  std::chrono::nanoseconds recheck_every = std::chrono::seconds(10);  // how often a pull rechecks
};

enum class Reach { kWide, kRecheck, kOnward };

class PullReach {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PullReach(ReachTiming t) : t_(t) {}

  // The reach of a pull that starts at `now`.
  Reach Next(Clock::time_point now) const;
  // The query value of the stored cursor `stored` for a pull of `reach`, given the cloud's clock
  // at the last successful pull (`clock`, as stored); "" when `stored` is not usable (a full pull).
  std::string Since(Reach reach, std::string_view stored, std::string_view clock) const;
  // A pull of `reach` that started at `started` succeeded; `server_time` is its first page's.
  void Done(Reach reach, Clock::time_point started, std::string_view server_time);

 private:
  const ReachTiming t_;
  std::optional<Clock::time_point> wide_at_;     // start of the last successful wide pull
  std::optional<Clock::time_point> recheck_at_;  // start of the last successful wide pull or recheck
  std::string recheck_clock_;                    // the cloud's clock as that pull began
};

}  // namespace cloud
