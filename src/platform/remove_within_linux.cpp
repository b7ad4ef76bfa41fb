#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/proc_scan.h"
#include "platform/remove_within.h"
#include "platform/system.h"
#include "platform/win_code.h"

namespace platform {
namespace {

// An open descriptor, closed by the destructor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A folder opened as itself: a symbolic link there fails (ELOOP), so does anything not a folder.
Fd OpenFolderAt(int dirfd, const char* name) {
  return Fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string PathOf(int fd) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

common::Status Stopped(const std::string& path) {
  return common::Fail(CodeError(kErrStoppedOnLink, path + " é um link: nada foi apagado através dele"));
}

common::Status ErrnoAt(int e, const std::string& path) {
  return common::Fail(common::Error::Wrap(common::ErrnoError(e), "não foi possível apagar " + path));
}

// Empties the folder open as `fd` (at `path`, for messages), relative to descriptors all the way:
// a link inside is removed itself and never entered. The first failure, after removing all it could.
common::Status EmptyFolder(int fd, const std::string& path) {
  DIR* d = ::fdopendir(::dup(fd));
  if (d == nullptr) return ErrnoAt(errno, path);
  common::Status first;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string inner = JoinPath(path, name);
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int flags = 0;
    if (S_ISDIR(st.st_mode)) {
      Fd child = OpenFolderAt(fd, name.c_str());
      if (!child.ok()) {
        if (first) first = ErrnoAt(errno, inner);
        continue;
      }
      if (auto st2 = EmptyFolder(child.get(), inner); !st2 && first) first = st2;
      flags = AT_REMOVEDIR;
    }
    if (::unlinkat(fd, name.c_str(), flags) != 0 && errno != ENOENT && first) first = ErrnoAt(errno, inner);
  }
  ::closedir(d);
  return first;
}

}  // namespace

common::Status RemoveWithin(const std::string& base, std::string_view rel) {
  auto parts = PartsWithin(rel);
  if (!parts) return common::Fail(parts.error());
  Fd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!baseFd.ok()) {
    const int e = errno;
    if (e == ENOENT) return {};
    if (e != ENOTDIR && e != ELOOP) return ErrnoAt(e, base);
    struct stat st {};
    if (::lstat(base.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Stopped(base);
    return {};
  }
  // The way in, each folder opened relative to the one before and held.
  std::string path = base;
  Fd at = std::move(baseFd);
  const std::string baseReal = PathOf(at.get());
  for (size_t i = 0; i + 1 < parts->size(); ++i) {
    path = JoinPath(path, (*parts)[i]);
    Fd next = OpenFolderAt(at.get(), (*parts)[i].c_str());
    if (!next.ok()) {
      const int e = errno;
      if (e == ENOENT) return {};
      if (e != ENOTDIR && e != ELOOP) return ErrnoAt(e, path);
      // Not a folder: a link (to a folder or not) stops the walk; under a file there is nothing.
      struct stat st {};
      if (::fstatat(at.get(), (*parts)[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return Stopped(path);
      return {};
    }
    at = std::move(next);
  }
  const std::string& last = parts->back();
  path = JoinPath(path, last);
  struct stat st {};
  if (::fstatat(at.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return ErrnoAt(errno, path);
  }
  // The folder reached is the one under `base` that was asked for.
  const std::string parentReal = PathOf(at.get());
  if (baseReal.empty() || (parentReal != baseReal && parentReal.rfind(baseReal + "/", 0) != 0)) {
    return common::Fail(CodeError(kErrAccessDenied, path + " não fica dentro de " + base));
  }
  const std::string real = JoinPath(parentReal, last);
  if (auto running = RefuseWhileRunningInside(real); !running) return running;
  int flags = 0;
  common::Status emptied;
  if (S_ISDIR(st.st_mode)) {
    Fd folder = OpenFolderAt(at.get(), last.c_str());
    if (!folder.ok()) return ErrnoAt(errno, path);
    emptied = EmptyFolder(folder.get(), path);
    flags = AT_REMOVEDIR;
  }
  if (::unlinkat(at.get(), last.c_str(), flags) != 0 && errno != ENOENT) return emptied ? ErrnoAt(errno, path) : emptied;
  return emptied;
}

}  // namespace platform
