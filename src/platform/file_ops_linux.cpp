/*
 * Implements the Linux side of File, FileLock and the path helpers with POSIX calls, turning errno
 * into a std::error_code. Each File open first closes any descriptor it still holds, then stores
 * the new one in handle_; the other File methods act on that descriptor. Links::kRefuse becomes
 * O_NOFOLLOW. FileLock is built from three steps here: open the lock file, try a non-blocking
 * exclusive flock, and close.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

std::error_code Errno() { return {errno, std::generic_category()}; }

// O_NOFOLLOW only rejects a link at the last path component; open then fails with ELOOP.
int NoFollow(Links links) { return links == Links::kRefuse ? O_NOFOLLOW : 0; }

}  // namespace

std::error_code File::OpenRead(const std::string& path, Links links) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | NoFollow(links));
  if (fd < 0) return Errno();
  handle_ = fd;
  return {};
}

std::error_code File::OpenWrite(const std::string& path, IfExists ifExists, FileAccess access, Links links) {
  Close();
  // The owner alone gets 0600; otherwise 0755, owner-writable and readable by all.
  const mode_t mode = access == FileAccess::kOwner ? 0600 : 0755;
  // With kFail, O_CREAT|O_EXCL makes an existing file fail with EEXIST; otherwise an existing file
  // is cut to zero length.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | NoFollow(links) | (ifExists == IfExists::kFail ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return Errno();
  handle_ = fd;
  // An older file keeps its mode through O_TRUNC, and the umask narrows a new one: set it.
  if (::fchmod(fd, mode) != 0) {
    // errno is captured before Close, whose own close call could change it.
    auto ec = Errno();
    Close();
    return ec;
  }
  return {};
}

std::error_code File::OpenAppend(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return Errno();
  handle_ = fd;
  return {};
}

std::error_code File::Size(int64_t& size) const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Errno();
  size = static_cast<int64_t>(st.st_size);
  return {};
}

std::error_code File::Read(char* buf, size_t size, size_t& got) {
  got = 0;
  while (true) {
    ssize_t n = ::read(static_cast<int>(handle_), buf, size);
    // A signal interrupting the read retries it; a result of zero means end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno();
    got = static_cast<size_t>(n);
    return {};
  }
}

std::error_code File::Write(std::string_view bytes, size_t& written) {
  written = 0;
  // A partial write continues from `written`; on failure `written` still counts the bytes already
  // written.
  while (written < bytes.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno();
    written += static_cast<size_t>(n);
  }
  return {};
}

std::error_code File::Sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return Errno();
  return {};
}

std::error_code File::Close() {
  // A second Close does nothing, and handle_ is reset even when close fails.
  if (handle_ == kNone) return {};
  int r = ::close(static_cast<int>(handle_));
  handle_ = kNone;
  if (r != 0) return Errno();
  return {};
}

std::error_code RenameReplacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Errno();
  return {};
}

std::error_code RemoveFile(const std::string& path) {
  // A file already missing counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Errno();
  return {};
}

void OpenFolderToReaders(const std::string& dir) { ::chmod(dir.c_str(), 0755); }

std::error_code KeepToOwner(const std::string& path, bool create) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  // Without `create`, a missing file is success.
  if (fd < 0) return !create && errno == ENOENT ? std::error_code{} : Errno();
  std::error_code ec;
  if (::fchmod(fd, 0600) != 0) ec = Errno();
  ::close(fd);
  return ec;
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return Errno();
  return {};
}

std::error_code FileLock::OpenFile(const std::string& path, intptr_t& handle) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Errno();
  handle = fd;
  return {};
}

std::error_code FileLock::TryTake(intptr_t handle, bool& taken) {
  taken = false;
  // With LOCK_NB, a lock held elsewhere gives EWOULDBLOCK: taken stays false and no error returns.
  while (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return {};
    return Errno();
  }
  taken = true;
  return {};
}

void FileLock::CloseFile(intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace platform
