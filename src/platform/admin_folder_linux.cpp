/*
 * Linux implementation of the folder rules. The owner comes from lstat, so a link is judged
 * itself. The identity comes from statx with the birth time. A folder is made with mkdir at 0700,
 * its mode set again with chmod, and it is given to root when this process is root.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/admin_folder.h"

namespace platform {

FolderOwner OwnerOfFolder(const std::string& path) {
  struct stat st {};
  // ENOENT alone means nothing is there; any other lstat error counts as someone else's.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FolderOwner::kNone : FolderOwner::kOther;
  if (!S_ISDIR(st.st_mode)) return FolderOwner::kOther;
  return st.st_uid == 0 ? FolderOwner::kAdmins : FolderOwner::kOther;
}

std::string FolderIdentity(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_BTIME, &st) != 0) return "";
  // A filesystem that gives no birth time yields no identity.
  if (!S_ISDIR(st.stx_mode) || (st.stx_mask & STATX_BTIME) == 0) return "";
  return fmt::format("{}:{}:{}:{}.{}", st.stx_dev_major, st.stx_dev_minor, st.stx_ino, st.stx_btime.tv_sec,
                     st.stx_btime.tv_nsec);
}

common::Result<bool> MakeAdminOnlyFolder(const std::string& path) {
  // The mode is given at creation (the umask can only narrow it), so the folder is never open.
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    return common::Fail(common::ErrnoError(errno));
  }
  // chmod makes the mode exactly 0700 whatever the umask took away. lchown runs only for an
  // effective uid of 0.
  if (::chmod(path.c_str(), 0700) != 0) return common::Fail(common::ErrnoError(errno));
  if (::geteuid() == 0 && ::lchown(path.c_str(), 0, 0) != 0) return common::Fail(common::ErrnoError(errno));
  return true;
}

}  // namespace platform
