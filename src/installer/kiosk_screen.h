#pragma once
// The kiosk screen: the kiosk page full-screen in a browser app window, always at
// http://127.0.0.1:8080. None of these reports an error.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"

namespace installer {

struct ScreenTiming {
  std::chrono::milliseconds closeRound{150};  // after each close request
  std::chrono::milliseconds restartPause{500};
};

// The first installed browser of Edge (32-bit, then 64-bit folder) and Chrome (64-bit, then
// 32-bit folder), or "".
std::string AppBrowser(platform::System& sys);
// The kiosk browser's profile of its own: "Quillora\kiosk-browser" in the local application data
// of the user this process runs as (LOCALAPPDATA, else USERPROFILE's AppData\Local, else the
// temporary folder). The browser runs as the signed-in user, who cannot write the data root.
std::string KioskProfileDir();
// The kiosk launch arguments, in order, then the profile's (its windows never share a process
// with the user's own browser windows).
std::vector<std::string> KioskArguments(const std::string& profile);
// Opens the kiosk page in kiosk mode (the default browser when none is found or it cannot start).
void LaunchTotemScreen(platform::System& sys);
// Closes the kiosk windows: up to five close requests, then a forced end of every process owning a
// window whose title begins with "Quillora Totem". The setup wizard's own window is spared.
void CloseTotemWindows(const ScreenTiming& t = {});
void RestartTotemScreen(platform::System& sys, const ScreenTiming& t = {});

// Set in the environment of this program started for the user: it restarts the kiosk screen
// (RestartTotemScreen) and ends.
inline constexpr const char* kScreenRestartEnv = "QUILLORA_RESTART_SCREEN";
// RestartTotemScreen on the desktop the user sees, as the user. A browser started by an elevated
// process would hold its administrator token, and anyone at the kiosk who reaches one of its file
// dialogs would have an administrator's program; so:
// - on that desktop without elevation: here;
// - from a service: by this program started in the signed-in user's session;
// - elevated on that desktop (an installer): by the installed service, asked through its own
//   request (it then does the above); when it cannot be asked, the kiosk windows are closed and
//   the kiosk page goes to the default browser through the shell.
// Failures, such as nobody signed in, are logged; the kiosk screen's start value opens it at the
// next log-on anyway.
void RestartTotemScreenForUser(platform::System& sys);
// Hands a URL to the default browser, without waiting; failures are ignored. The shell opens it as
// the signed-in user, also when this process is elevated.
void OpenInBrowser(platform::System& sys, const std::string& url);
// The first kiosk-page window (Chromium or store-app frame whose title holds a keyword) not among
// `asked`, or 0.
int64_t FindTotemWindow(const std::vector<int64_t>& asked = {});

}  // namespace installer
