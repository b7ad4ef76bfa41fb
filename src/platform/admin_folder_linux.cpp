#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/admin_folder.h"

namespace platform {

FolderOwner OwnerOfFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FolderOwner::kNone : FolderOwner::kOther;
  if (!S_ISDIR(st.st_mode)) return FolderOwner::kOther;
  return st.st_uid == 0 || st.st_uid == ::geteuid() ? FolderOwner::kAdmins : FolderOwner::kOther;
}

common::Result<bool> MakeAdminOnlyFolder(const std::string& path) {
  // The mode is given at creation (the umask can only narrow it), so the folder is never open.
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    return common::Fail(common::ErrnoError(errno));
  }
  if (::chmod(path.c_str(), 0700) != 0) return common::Fail(common::ErrnoError(errno));
  if (::geteuid() == 0 && ::lchown(path.c_str(), 0, 0) != 0) return common::Fail(common::ErrnoError(errno));
  return true;
}

}  // namespace platform
