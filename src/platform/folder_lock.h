#pragma once
// One process per folder: an exclusive hold on a lock file inside it, kept for as long as the
// returned object lives and let go by the system when the process ends however it ends (a crash,
// a kill), so a file left behind never blocks the next start.
//
// Linux: `flock(LOCK_EX | LOCK_NB)` on the file. Windows: the file opened with `CreateFileW`
// sharing nothing, and its first byte held with `LockFileEx` (exclusive, failing at once).
// Both refuse a second hold even from the same process.
//
// Owner: whoever must be alone in the folder (the agent's run). Thread-safety: none needed; the
// object is created and destroyed by one thread.

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"

namespace platform {

// Another process (or another hold of this one) has the folder.
inline const common::Error ErrFolderInUse{"a pasta já está em uso por outro processo"};

// The lock file's name inside the folder.
inline constexpr const char* kFolderLockName = "quillora-agent.lock";

class FolderLock {
 public:
  explicit FolderLock(intptr_t handle) : handle_(handle) {}
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  intptr_t handle_;  // Linux: the descriptor; Windows: the HANDLE
};

// Takes the folder `dir` (which must exist) for this process. `ErrFolderInUse` when it is held;
// any other failure (a missing folder, no right to create the file) with the system's cause.
common::Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& dir);

}  // namespace platform
