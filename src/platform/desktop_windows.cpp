// The desktop facilities are not built for Windows yet, except the screen size: message boxes and
// other programs' windows refuse, and the elevated restart fails with the refusal.

#include <windows.h>

#include "platform/desktop.h"
#include "platform/facilities.h"

namespace platform {

// 0: no button pressed, as when the system cannot show the box.
int ShowMessageBox(std::string_view, std::string_view, unsigned) {
  LogUnavailable(Facility::kDesktop);
  return 0;
}

common::Result<int> RelaunchAsAdmin(const std::vector<std::string>&) {
  return common::Fail(Unavailable(Facility::kElevation));
}

std::vector<WindowInfo> TopLevelWindows() { return {}; }

bool PostClose(int64_t) { return false; }

void KillByWindowTitlePrefix(std::string_view) { LogUnavailable(Facility::kDesktop); }

bool IsWindow(int64_t) { return false; }

std::pair<int, int> ScreenSize() {
  int w = GetSystemMetrics(SM_CXSCREEN);
  int h = GetSystemMetrics(SM_CYSCREEN);
  if (w <= 0 || h <= 0) return {0, 0};
  return {w, h};
}

common::Result<int64_t> RegisterWindow(const WindowInfo&) { return common::Fail(Unavailable(Facility::kDesktop)); }

void UnregisterWindow(int64_t) {}

}  // namespace platform
