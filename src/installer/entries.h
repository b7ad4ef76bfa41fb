#pragma once
// What an installation leaves in the registry and on the desktops: the entry in the list of
// installed programs, the kiosk screen's start at log-on, the old start values, the shortcuts.

#include <string>

#include "common/error.h"
#include "platform/system.h"

namespace installer {

inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilloraTotem";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kTotemUIValue = "QuilloraTotemUI";
inline constexpr const char* kTotemUICommand = "rundll32.exe url.dll,FileProtocolHandler http://127.0.0.1:8080";
inline constexpr const char* kShortcutName = "Quillora Totem";

// Writes the uninstall entry; a key that cannot be created skips it, value errors are ignored.
void WriteUninstallEntry(platform::System& sys, const std::string& version);
void DeleteUninstallEntry();
// Removes the old start values of every user and of the machine.
void CleanRunKeys();
// Sets (on) or deletes (off; a missing value is no error) the kiosk screen's start value.
common::Status SetTotemAutostart(bool on);
// Whether the kiosk screen's start value exists.
bool TotemAutostartSet();

// Writes the Internet shortcut to the kiosk page; failures are ignored.
void CreateShortcut(const std::string& program, const std::string& shortcutPath);
// Deletes "Quillora Totem.lnk" and "Quillora Totem.url" in `folder`.
void RemoveShortcuts(const std::string& folder);
// Deletes the shortcuts on a user's desktop (with `oneDriveToo`, also on the desktop in the profile's
// OneDrive folder) and the user's start-menu folder. The user may have made any folder on the way a
// link: each removal walks in from the profile and stops at a link (platform::RemoveWithin).
void RemoveFromProfile(const std::string& profile, bool oneDriveToo);
// Deletes the kiosk browser's own profile folder in a user's profile (the kiosk page's cookies,
// storage and cache), walking in from the profile the same way.
void RemoveKioskBrowserProfile(const std::string& profile);

}  // namespace installer
