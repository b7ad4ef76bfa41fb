#include <sys/stat.h>

#include <cerrno>

#include "platform/file_ops.h"

namespace platform {

// The stand-in of the Windows rule: root is the administrators, and a mode that lets a group or
// everyone write lets someone else change the file.
std::error_code File::OnlyAdminsCanChange(bool& yes) const {
  yes = false;
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return {errno, std::generic_category()};
  yes = st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return {};
}

}  // namespace platform
