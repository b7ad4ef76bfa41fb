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
  kAdmins,  // a folder, not a link, of the system, the administrators or the account running this
  kOther,   // anything else: a folder of someone else, a link, a file, something that cannot be read
};

// Who has the folder at `path`; the entry itself is looked at, a link is never followed. Windows: the
// owner in its security descriptor is SYSTEM, Administrators or this process's user (who could have
// written the folder anyway; under wine, which keeps no owners, the owner of every file); Linux: the
// owner is root or this process's user.
FolderOwner OwnerOfFolder(const std::string& path);

// Creates the folder `path` (its parent must exist) closed to all but the system and the
// administrators from its first moment, so nobody else can open it even briefly. Windows:
// CreateDirectoryW given the security descriptor "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" (the
// administrators as its owner; full control for both, inherited, nothing from the parent); Linux:
// mode 0700, owned by root when this process is root. False, with nothing made, when something is at
// the path already.
common::Result<bool> MakeAdminOnlyFolder(const std::string& path);

}  // namespace platform
