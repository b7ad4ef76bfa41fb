#include "platform/folder_lock.h"

#include <windows.h>

#include "common/text.h"
#include "platform/wide_windows.h"
#include "platform/win_error_windows.h"

namespace platform {

FolderLock::~FolderLock() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}

common::Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& dir) {
  const std::string path = dir + "\\" + kFolderLockName;
  // No sharing: while this handle is open every other open of the file fails with a sharing
  // violation, whoever asks.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return common::Fail(ErrFolderInUse);
    return common::Fail(ApiError(err, "não foi possível abrir " + common::QuotePath(path)));
  }
  // The byte lock as well: a handle some other program opened with sharing before us (a backup
  // tool) does not make the file ours alone, the lock still does.
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_SHARING_VIOLATION) return common::Fail(ErrFolderInUse);
    return common::Fail(ApiError(err, "não foi possível travar " + common::QuotePath(path)));
  }
  return std::make_unique<FolderLock>(reinterpret_cast<intptr_t>(h));
}

}  // namespace platform
