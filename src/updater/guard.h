#pragma once
// The watch over an update's first start. The swap starts it from the previous program's image
// (the ".old" file): when the new program does not answer its health check with the announced
// version within the window, or the service ends with an error twice, the previous program is
// put back and the service started again, and that version is refused until a newer one comes.
// A swap cut between its two renames (no program, only the ".old" copy) is repaired at once.

#include <chrono>
#include <string>

#include "platform/system.h"

namespace updater {

struct GuardTiming {
  std::chrono::milliseconds window{65000};  // the new program's first minute, after the restart
  std::chrono::milliseconds poll{500};
  // An ended service seen again this long after its first failure has failed twice (the
  // recovery restarts it after 5 s, then 15 s).
  std::chrono::milliseconds secondFailure{8000};
  std::chrono::milliseconds stopWait{15000};  // the failed program stopping before the files move
};

// Set in the guard's environment by the swap: the announced version, and the health address.
inline constexpr const char* kGuardVersionEnv = "QUILLORA_UPDATE_GUARD";
inline constexpr const char* kGuardHealthEnv = "QUILLORA_UPDATE_GUARD_HEALTH";

// Watches and, when needed, rolls back; the process's exit status.
int RunGuard(platform::System& sys, const std::string& version, const std::string& healthURL, GuardTiming t = {});

// The version a guard refused ("" none).
std::string RefusedVersion(platform::System& sys);

}  // namespace updater
