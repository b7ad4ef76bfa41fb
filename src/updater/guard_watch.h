#pragma once
// The decisions of the watch over an update's first start (guard.h), apart from the looking: one
// look at the machine in, what to do out. Three phases, each with its own limit:
//   1. the previous program still runs: the restart has not come yet (handover, from the swap);
//   2. it has ended, and no process of the new program was seen yet: the service manager's
//      restart, or its recovery after the last resort's exit, is on its way (firstStart, from the
//      previous program's end);
//   3. a process of the new program was seen: its start-up, the cloud's resolution included
//      (window, from that first sight).
// A limit that runs out puts the previous program back. So does the new program ending with an
// error twice once it was seen to start, and a swap cut between its two renames. Before the new
// program was seen to start, an ended service is the previous program's own end (the last resort
// ends it with an error) or a start too short to be seen; only the limits judge it.
//
// Only an answer from the service's own process counts: the health check is taken as the new
// program's word when the socket that took it is the service's, as the system's own table tells,
// never on what the answer says about itself. A start that ended because another process held the
// port is a start of the new program, not a failure of it: the service manager's recovery starts it
// again. While the service stands stopped so, no limit runs; the window counts from the last look
// that saw it.
//
// Thread-safety: one thread at a time.

#include <chrono>
#include <optional>
#include <string>

namespace updater {

struct GuardTiming {
  // The previous program ending after the swap: the restart's two ways (20 s each, their pause
  // and the orderly stop included) and the last resort's exit, twice over.
  std::chrono::milliseconds handover{90000};
  // The new program's first start after the previous one ended: the recovery's longest delay
  // (60 s, for a service that failed earlier that day) with room to spare.
  std::chrono::milliseconds firstStart{90000};
  // From the new program's first start to its health check naming the version: the start-up, up
  // to about 22 s with the cloud's resolution, three times over.
  std::chrono::milliseconds window{65000};
  std::chrono::milliseconds poll{500};
  // An ended service seen again this long after its first failure has failed twice (the
  // recovery restarts it after 5 s, then 15 s).
  std::chrono::milliseconds secondFailure{8000};
  std::chrono::milliseconds stopWait{15000};  // the failed program stopping before the files move
};

// What one look found.
struct GuardLook {
  std::chrono::steady_clock::time_point at;
  bool previousCopy = true;     // the previous program's copy (".old") is still there
  bool programMissing = false;  // the installed program is missing while that copy is there
  bool serviceGone = false;     // the service does not exist any more
  std::optional<std::string> healthVersion;  // the version the health check named
  int healthListener = 0;       // the process whose socket took the health check (0 none or unknown)
  bool previousAlive = false;   // the previous program's process runs
  int servicePid = 0;           // the service's process (0 none)
  bool endedWithError = false;  // the service is stopped, its last run ended with an error
  bool endedPortTaken = false;  // the service is stopped, its last run ended as its port was held
};

enum class GuardVerdict {
  kWatch,     // look again after a poll
  kAccept,    // the new version answered: the previous copy may go
  kLeave,     // an install, an uninstall or another update took over: nothing more to do
  kRollBack,  // put the previous program back
};

class GuardWatch {
 public:
  // `version`: the announced one; `previousPid`: the process that made the swap.
  GuardWatch(std::string version, int previousPid, std::chrono::steady_clock::time_point swapped, GuardTiming t);
  GuardVerdict See(const GuardLook& look);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  std::string version_;
  int previousPid_;
  TimePoint swapped_;
  GuardTiming t_;
  std::optional<TimePoint> previousEnded_, started_, firstFailure_;
  bool missingBefore_ = false;
};

}  // namespace updater
