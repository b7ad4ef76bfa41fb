#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

std::error_code Errno() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code RenameReplacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Errno();
  return {};
}

std::error_code WritePrivateFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errno();
  // An older file keeps its mode through O_TRUNC: narrow it as well.
  std::error_code ec;
  if (::fchmod(fd, 0600) != 0) ec = Errno();
  size_t done = 0;
  while (!ec && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ec = Errno();
    else done += static_cast<size_t>(n);
  }
  if (!ec && ::fsync(fd) != 0) ec = Errno();
  if (::close(fd) != 0 && !ec) ec = Errno();
  return ec;
}

std::error_code RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Errno();
  return {};
}

void OpenFolderToReaders(const std::string& dir) { ::chmod(dir.c_str(), 0755); }

std::error_code AppendFile::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return Errno();
  struct stat st {};
  size_ = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  handle_ = fd;
  return {};
}

std::error_code AppendFile::Write(std::string_view bytes, size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno();
    written += static_cast<size_t>(n);
  }
  return {};
}

std::error_code AppendFile::Close() {
  if (handle_ == kNone) return {};
  int r = ::close(static_cast<int>(handle_));
  handle_ = kNone;
  if (r != 0) return Errno();
  return {};
}

}  // namespace platform
