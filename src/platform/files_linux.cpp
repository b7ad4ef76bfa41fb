#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/env.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/proc_scan.h"
#include "platform/sim_files.h"
#include "platform/system.h"
#include "platform/win_code.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

bool Inside(const std::string& path, const std::string& dir) {
  std::error_code ec;
  auto p = fs::weakly_canonical(path, ec).string();
  auto d = fs::weakly_canonical(dir, ec).string();
  if (d.empty()) return false;
  if (d.back() != '/') d.push_back('/');
  return p.size() >= d.size() && p.compare(0, d.size(), d) == 0;
}

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

}  // namespace

common::Status RefuseWhileRunningInside(const std::string& path) {
  for (int pid : ProcessesOfThisRoot()) {
    auto prog = ProgramOf(pid);
    if (!prog.empty() && (Inside(prog, path) || SamePath(prog, path))) {
      return common::Fail(CodeError(kErrSharingViolation,
                                    "O arquivo já está sendo usado por outro processo (" + prog + ")."));
    }
  }
  return {};
}

common::Status RemoveAllChecked(const std::string& dir) {
  if (auto st = RefuseWhileRunningInside(dir); !st) return st;
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return common::Fail(common::ErrnoError(ec.value()));
  return {};
}

common::Status DeleteAtReboot(const std::string& path) { return AppendLine(SimPath("reboot-deletes.txt"), path); }

common::Status KeepAtReboot(const std::string& path) {
  auto clean = fs::path(path).lexically_normal().string();
  return DropLines(SimPath("reboot-deletes.txt"),
                   [&](const std::string& line) { return fs::path(line).lexically_normal().string() == clean; });
}

void ApplyRebootDeletes() {
  const std::string list = SimPath("reboot-deletes.txt");
  std::string root = SimRoot();
  while (true) {
    auto path = TakeFirstLine(list);
    if (path.empty()) break;
    if (!Inside(path, root)) continue;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      fs::remove(path, ec);  // only an empty folder, as on Windows
    } else {
      fs::remove(path, ec);
    }
  }
}

// The stand-in of the Windows rules: the folder gets root (the administrators) as its owner, since an
// owner may always open its folder again, and mode 0700. What lies inside gets the same owner, after
// what would lead elsewhere is taken away: a symbolic link (the link itself; what it points to stays)
// and a file with more than one name (a hard link of a file elsewhere, which root would then own).
// A folder that is a link is refused.
common::Status ProtectAdminOnly(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return common::Fail(common::ErrnoError(errno));
  if (!S_ISDIR(st.st_mode)) return common::Fail(CodeError(kErrAccessDenied, dir + " não é uma pasta comum (um link ou um arquivo)"));
  if (::lchown(dir.c_str(), 0, 0) != 0 || ::chmod(dir.c_str(), 0700) != 0) return common::Fail(common::ErrnoError(errno));
  common::Status first;
  auto note = [&](int e, const std::string& path) {
    if (first) first = common::Fail(common::Error::Wrap(common::ErrnoError(e), "não foi possível proteger " + path));
  };
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat inner {};
    if (::lstat(path.c_str(), &inner) != 0) {
      note(errno, path);
      continue;
    }
    const bool link = S_ISLNK(inner.st_mode);
    if (link || (!S_ISDIR(inner.st_mode) && inner.st_nlink > 1)) {
      if (::unlink(path.c_str()) != 0) note(errno, path);
      continue;
    }
    if (::lchown(path.c_str(), 0, 0) != 0) note(errno, path);
  }
  if (ec) note(ec.value(), dir);
  return first;
}

std::string_view ExecutableMagic() { return "\x7f" "ELF"; }

common::Result<std::string> MakePrivateFolder(const std::string& parent, std::string_view prefix) {
  std::string tmpl = JoinPath(parent, std::string(prefix) + "XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return common::Fail(common::ErrnoError(errno));
  ::chmod(tmpl.c_str(), 0700);
  return tmpl;
}

std::string TempFolder() {
  auto t = common::EnvOr("TMPDIR", "");
  return t.empty() ? "/tmp" : t;
}

std::string FileURL(const std::string& path) { return "file://" + path; }

}  // namespace platform
