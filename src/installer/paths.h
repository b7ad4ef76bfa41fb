#pragma once
// Where an installation lives: the program folder and the protected data root with its data and
// log folders. Both programs use these paths (the agent for its default database and `.env` files).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs_path.h"
#include "platform/system.h"

namespace installer {

std::string InstallDir(platform::System& sys);    // <Program Files>/Quillora Totem
std::string InstalledExe(platform::System& sys);  // InstallDir/quillora-agent.exe
std::string DataRoot(platform::System& sys);      // <ProgramData>/Quillora
std::string DataDir(platform::System& sys);       // DataRoot/data
std::string LogDir(platform::System& sys);        // DataRoot/logs
// True when `path` (cleaned) is the installed program, ignoring case.
bool IsInstalledExe(platform::System& sys, const std::string& path);
// The `.env` files after the working folder's: beside the program (when its path is known), then
// in the data root.
std::vector<std::string> EnvFiles(platform::System& sys);

}  // namespace installer

namespace installer {

// Joins each part in turn (so one relative path works on every system).
std::string JoinAll(std::string base, std::initializer_list<std::string_view> parts);
std::string PublicDesktop(platform::System& sys);    // <Public>/Desktop
std::string CommonStartMenu(platform::System& sys);  // <ProgramData>/Microsoft/Windows/Start Menu/Programs/Quillora Totem
// The profile folders under the system drive's Users folder, without the shared ones ("public",
// "default", "default user", "all users", in any case); none when it cannot be read.
std::vector<std::string> UserProfiles(platform::System& sys);
std::string LegacyInstallDir(const std::string& profile);  // <profile>/AppData/Local/Programs/QuilloraTotem
std::string UserStartMenu(const std::string& profile);     // <profile>/AppData/Roaming/.../Quillora Totem
// The same two relative to the profile, for removals that walk in from it (platform::RemoveWithin),
// and the kiosk browser's profile folder under the user's local application data.
std::string LegacyInstallRel();
std::string UserStartMenuRel();
std::string KioskBrowserRel();  // AppData/Local/Quillora/kiosk-browser
// The database path of the installed service.
std::string InstalledDBPath(platform::System& sys);

}  // namespace installer

namespace installer {

// The installer's files name the shared path helpers unqualified.
using platform::FsPath;
using platform::PathText;

}  // namespace installer
