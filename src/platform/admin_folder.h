#pragma once
// A machine-wide folder that the installer makes for the system and the administrators: made closed
// from its first moment, and, when one is found already, the question whether they own it. Users
// may create folders where such folders live (under ProgramData), so one found there may be a
// user's, filled with whatever that user wants the service to read.

#include <string>

#include "common/error.h"

namespace platform {

enum class FolderOwner {
  kNone,    // nothing at the path
  kAdmins,  // a folder, not a link, of the system or the administrators
  kOther,   // anything else: a folder of someone else, a link, a file, something that cannot be read
};

// Who has the folder at `path`; the entry itself is looked at, a link is never followed. Windows: the
// owner in its security descriptor is SYSTEM or Administrators; Linux: the owner is root. A folder of
// the account running this is someone else's too: the same account runs unelevated programs, which
// may have made it before the install, with whatever they wanted the service to read.
FolderOwner OwnerOfFolder(const std::string& path);

// What tells the folder at `path` (the entry itself, never through a link) from every other folder
// that was or will be on this disk, as text; "" when it cannot be read. Nobody can give a folder of
// their own the identity of another. Windows: the volume's serial number and the folder's file id;
// Linux: the device, the inode number and the moment the inode was made (an inode number alone is
// reused after a deletion).
std::string FolderIdentity(const std::string& path);

// Creates the folder `path` (its parent must exist) closed to all but the system and the
// administrators from its first moment, so nobody else can open it even briefly. Windows:
// CreateDirectoryW given the security descriptor "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" (the
// administrators as its owner; full control for both, inherited, nothing from the parent); Linux:
// mode 0700, owned by root when this process is root. False, with nothing made, when something is at
// the path already.
common::Result<bool> MakeAdminOnlyFolder(const std::string& path);

}  // namespace platform
