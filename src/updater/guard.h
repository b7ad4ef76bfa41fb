#pragma once
// The watch over an update's first start. The swap starts it from the previous program's image
// (the ".old" file): when the new program does not answer its health check with the announced
// version in time from the service's own process (guard_watch.h has the limits, counted from the
// new program's first start), or
// the service ends with an error twice, the previous program is put back and the service started
// again, and that version is refused until a newer one comes (the refused version is kept in
// DataDir's "update-refused.txt"). A swap cut between its two renames (no program, only the
// ".old" copy) is repaired at once.

#include <string>

#include "platform/system.h"
#include "updater/guard_watch.h"

namespace updater {

// Set in the guard's environment by the swap: the announced version, the health address, and the
// process id of the program that made the swap.
inline constexpr const char* kGuardVersionEnv = "QUILLORA_UPDATE_GUARD";
inline constexpr const char* kGuardHealthEnv = "QUILLORA_UPDATE_GUARD_HEALTH";
inline constexpr const char* kGuardPidEnv = "QUILLORA_UPDATE_GUARD_PID";

// The service's exit code when another process held its port (Windows' WSAEADDRINUSE): the
// service manager's recovery starts it again, and the watch counts it as no failure of a build.
inline constexpr int kPortTakenExit = 10048;

// Watches and, when needed, rolls back; the process's exit status.
int RunGuard(platform::System& sys, const std::string& version, const std::string& healthURL, int previousPid,
             GuardTiming t = {});

// The version a guard refused ("" none).
std::string RefusedVersion(platform::System& sys);

}  // namespace updater
