#pragma once
// The machine-wide data root (<ProgramData>/Quillora) before and after its use: made closed to all
// but the system and the administrators before anything opens it (the install lock included), a
// folder that someone else made there first put aside unread, and the lock that lets one install or
// uninstall run at a time.

#include <chrono>
#include <string>

#include "common/error.h"
#include "platform/file_ops.h"

namespace installer {

// Makes `root` ready for use. Missing: created closed from the start, and its identity kept in the
// machine's registry (HKLM). Found, of the system or the administrators, or the very folder an
// install made (the disk may keep no owners): kept, closed again, and emptied of links and of files
// with several names (users could write there when an older install stopped before closing it).
// Found, of anyone else (the account running the install included, whose unelevated programs may
// have made it), or a link, or a file: renamed aside under a dated name beside it, never read, and a
// new root made. Returns the line that says so ("" when nothing was put aside).
common::Result<std::string> PrepareDataRoot(const std::string& root);

// Holds the machine-wide install lock (install.lock in the data root) from `Take` until `Release`
// or the destructor.
class InstallLock {
 public:
  // Waits at most `limit` for another install or uninstall to end; the error then says so. Without
  // a lock file (it cannot be made) the install goes on unlocked, and fails later where it writes.
  common::Status Take(const std::string& dataRoot, std::chrono::milliseconds limit);
  void Release() { lock_.Unlock(); }

 private:
  platform::FileLock lock_;
};

// Removes the data root with everything in it while `lock` is held, letting go of the lock (whose
// file is in the root) only for the end, so that the root goes whole: Windows keeps a file that is
// still open, and so the folder holding it, until it is closed.
common::Status RemoveDataRoot(const std::string& root, InstallLock& lock);

}  // namespace installer
