#pragma once
// File-system facilities with Windows rules: a running program's folder cannot be removed,
// deletion can wait for the next restart, and a folder can be closed to everyone but the
// administrators.

#include <string>
#include <string_view>

#include "common/error.h"

namespace platform {

// Removes `dir` with everything in it (a missing folder is no error). A link inside it, or `dir`
// itself being one, is removed and never followed: what it points to stays. Fails while a live
// process runs a program inside it (Windows: code 5 or 32, after removing what it could; Linux:
// code 32, removing nothing, for a process of the same simulation root). Renaming such a program
// aside still works, as on Windows.
common::Status RemoveAllChecked(const std::string& dir);
// Marks a file or an empty folder for deletion at the next restart.
common::Status DeleteAtReboot(const std::string& path);
// Drops the marks for deletion at the next restart that name `path` (on Windows: the pending
// file operations without target naming it, compared ignoring case).
common::Status KeepAtReboot(const std::string& path);
// Linux stand-in of a restart: deletes what was marked, in order, and clears the list. Only paths
// inside the simulation root are touched.
void ApplyRebootDeletes();
// Closes a folder to all but the system and the administrators: they own it and what is inside
// (Windows: the administrators; Linux: root), and only they may open it (Windows: a protected list of
// full control for both, inherited by what is inside, which keeps no entry of its own; Linux: mode
// 0700). Below it, every link (Windows: any reparse point, a junction too) and every file with more
// than one name is removed, never followed: what they lead to stays as it was. A folder that is a
// link is refused. The first failure, after doing all it could.
common::Status ProtectAdminOnly(const std::string& dir);
// The first bytes of this system's executables ("MZ" on Windows, "\x7fELF" here).
std::string_view ExecutableMagic();

// Creates a new folder in `parent` named `prefix` and six random letters or digits, that only its
// creator may use (Linux: mode 0700; Windows: the parent's inherited access, which in the user's
// temporary folder is the user's alone). Returns its path.
common::Result<std::string> MakePrivateFolder(const std::string& parent, std::string_view prefix);
// The user's folder for temporary files (Linux: TMPDIR, else /tmp; Windows: GetTempPathW).
std::string TempFolder();
// The file:// address of an absolute path.
std::string FileURL(const std::string& path);

}  // namespace platform
