#pragma once
// Where the program looks for the DLLs it loads once running (Windows build only).

#include <windows.h>

namespace platform {

// From now on, DLLs loaded by name (by this program, the system's own code or a library) come from
// the system folder only, never from the program's folder or the current one, which a user may
// write: the installer runs elevated from wherever it was downloaded. The imports the loader
// resolves before this runs follow the same rule through the image's dependent-load flag (see
// cmake/SystemDlls.cmake). Called first thing in wmain.
inline void SearchSystemFolderForDlls() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace platform
