/*
 * Linux side of the folder lock: the lock file is opened or created, held with an exclusive
 * non-blocking flock, and its descriptor given to a FolderLock whose destructor closes it, which
 * lets the hold go.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/text.h"

namespace platform {

FolderLock::~FolderLock() { ::close(static_cast<int>(handle_)); }

common::Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& dir) {
  const std::string path = dir + "/" + kFolderLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return common::Failf("não foi possível abrir {}: {}", common::QuotePath(path), std::system_category().message(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    // Only an existing hold means "in use".
    if (err == EWOULDBLOCK) return common::Fail(ErrFolderInUse);
    return common::Failf("não foi possível travar {}: {}", common::QuotePath(path), std::system_category().message(err));
  }
  return std::make_unique<FolderLock>(fd);
}

}  // namespace platform
