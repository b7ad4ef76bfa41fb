// Starting and ending other programs is not built for Windows yet: those calls refuse. Whether a
// process still runs is answered.

#include <windows.h>

#include "platform/facilities.h"
#include "platform/processes.h"

namespace platform {

common::Result<Captured> RunCaptured(const std::string&, const std::vector<std::string>&, std::chrono::milliseconds) {
  return common::Fail(Unavailable(Facility::kProcesses));
}

common::Result<int> SpawnDetached(const std::string&, const std::vector<std::string>&, const DetachedOptions&) {
  return common::Fail(Unavailable(Facility::kProcesses));
}

void KillByImageName(const std::string&) { LogUnavailable(Facility::kProcesses); }

void KillTree(int) { LogUnavailable(Facility::kProcesses); }

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  DWORD code = 0;
  bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

}  // namespace platform
