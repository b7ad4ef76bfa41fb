#pragma once
// The interactive desktop: message boxes, the elevation prompt, and the top-level windows.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace platform {

inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// A modal box without owner window; `flags` are the Windows message-box flags (68 Yes/No with an
// information icon, 52 Yes/No warning, 64 OK information, 16 OK error). Returns the pressed
// button's identifier.
int ShowMessageBox(std::string_view title, std::string_view text, unsigned flags);

// Starts the running program again with administrator rights and these arguments (each quoted by
// the Windows rules), without waiting; returns the new process's id. A refused prompt is an error
// with code 1223. `owner` is the window the elevation prompt belongs to (0: none): Windows shows
// the prompt at once only for a request owned by the window in front; without one it may only
// flash a taskbar button, behind the browser.
common::Result<int> RelaunchAsAdmin(const std::vector<std::string>& args, int64_t owner = 0);

struct WindowInfo {
  int64_t handle = 0;
  int pid = 0;
  std::string cls;
  std::string title;
  bool ignoresClose = false;  // Linux stand-in only: close requests to the window are ignored
};

// Every top-level window, hidden ones included.
std::vector<WindowInfo> TopLevelWindows();
// Asks a window to close (WM_CLOSE); false when it no longer exists. Linux stand-in: the window
// goes away, and its owner ends (SIGTERM) when it was the owner's last one, unless it ignores closes.
bool PostClose(int64_t handle);
// Gets rid of the windows of other processes whose title begins with `prefix` (ignoring case): an
// owner that shows no other window is force-ended; one that also shows others only gets a close
// request for each matching window. A browser runs every window of a profile in one process, so
// ending the owner of a kiosk window would also end the user's own pages.
void KillByWindowTitlePrefix(std::string_view prefix);
// Whether the window still exists.
bool IsWindow(int64_t handle);
// The primary screen's size in pixels; 0 × 0 when it is not known (Linux stand-in:
// QUILLORA_SIM_SCREEN="WxH").
std::pair<int, int> ScreenSize();

// Linux stand-in only: registers a window of the calling process (used by the test browser).
common::Result<int64_t> RegisterWindow(const WindowInfo& w);
void UnregisterWindow(int64_t handle);

}  // namespace platform
