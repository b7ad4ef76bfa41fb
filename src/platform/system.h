#pragma once
// The operating-system facilities the agent and the installer need, behind our own interface.
//
// `System` is what the programs call; `Linux()` is the implementation that runs here and in the
// tests (facilities that only exist on Windows are simulated under QUILLORA_SIM_ROOT); a Windows
// implementation provides the same interface there. Tests may pass their own implementation to
// inject faults.
//
// Thread-safety: every method may be called from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace platform {

enum class KnownFolder {
  kProgramFiles,     // ProgramW6432, ProgramFiles, else the system's default
  kProgramFilesX86,  // ProgramFiles(x86), else the system's default
  kProgramData,      // ProgramData, ALLUSERSPROFILE, else the system's default
  kPublic,           // PUBLIC, else the system's default
  kSystemDrive,      // SystemDrive, else the system's default
};

class System {
 public:
  virtual ~System() = default;

  // The running program's own absolute path.
  virtual common::Result<std::string> SelfPath() = 0;
  // The folder the known-folder variables name, or the system's default when they are empty.
  virtual std::string Folder(KnownFolder f) = 0;
  // Whether this process runs with administrator rights.
  virtual bool IsElevated() = 0;
  // Whether the service manager started this process.
  virtual common::Result<bool> StartedByServiceManager() = 0;
  // Hands a URL to the system's URL handler without waiting for it.
  virtual common::Status OpenURL(std::string_view url) = 0;
};

// The implementation for this machine; lives for the whole process.
System& Default();

// This computer's host name ("" when the system does not say).
std::string HostName();

// Joins path parts with the system's separator.
std::string JoinPath(std::string_view a, std::string_view b);
// The folder part of a path ("" when there is none).
std::string DirName(std::string_view path);

}  // namespace platform
