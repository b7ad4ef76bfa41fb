#pragma once
// Where an installation lives: the program folder and the protected data root with its data and
// log folders. Both programs use these paths (the agent for its default database and `.env` files).

#include <string>
#include <vector>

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
