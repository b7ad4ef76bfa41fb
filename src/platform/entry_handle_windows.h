#pragma once
// One entry of the file system opened as itself (Windows build only): a junction, a symbolic link
// or any other reparse point is opened as the link, never followed, and what is done through the
// handle (reading its attributes, deleting it) reaches that very entry, whatever its path leads to
// by then.

#include <windows.h>

#include <string>

#include "platform/win_handle_windows.h"

namespace platform {

// Access for deleting an entry through its handle.
inline constexpr DWORD kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// Opens the entry at `path` itself (a folder too); empty, with the error in GetLastError, when it
// cannot be opened.
OwnedHandle OpenEntry(const std::wstring& path, DWORD access, DWORD share);
// The attributes of the open entry; false when they cannot be read.
bool EntryAttributes(HANDLE h, DWORD& attrs);
// Deletes the entry open as `h` (opened with kDeleteAccess), a read-only one too; it goes when its
// last handle closes, and a folder must be empty by then. ERROR_SUCCESS or the system's error.
DWORD DeleteByHandle(HANDLE h, DWORD attrs);
// The full path of the open entry as the system resolves it ("\\?\C:\..."); empty when unknown.
std::wstring FinalPath(HANDLE h);

}  // namespace platform
