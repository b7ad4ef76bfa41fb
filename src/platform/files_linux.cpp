#include <sys/stat.h>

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

}  // namespace

common::Status RemoveAllChecked(const std::string& dir) {
  for (int pid : ProcessesOfThisRoot()) {
    auto prog = ProgramOf(pid);
    if (!prog.empty() && Inside(prog, dir)) {
      return common::Fail(CodeError(kErrSharingViolation,
                                    "O arquivo já está sendo usado por outro processo (" + prog + ")."));
    }
  }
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

common::Status ProtectAdminOnly(const std::string& dir) {
  if (::chmod(dir.c_str(), 0700) != 0) return common::Fail(common::ErrnoError(errno));
  return {};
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
