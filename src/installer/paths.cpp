/*
 * Builds the installer's paths from the system's known folders: the program folder and data root,
 * the shared desktop and start menu, and paths inside one user profile. The profile paths come in
 * two forms: absolute under a given profile, and relative forms made by JoinAll from an empty
 * base. Only UserProfiles reads the disk, by listing the system drive's Users folder; the rest
 * only join strings.
 */
#include "installer/paths.h"

#include <algorithm>
#include <filesystem>

#include "common/text.h"

namespace installer {

std::string InstallDir(platform::System& sys) {
  return platform::JoinPath(sys.Folder(platform::KnownFolder::kProgramFiles), "Quillora Totem");
}
std::string InstalledExe(platform::System& sys) { return platform::JoinPath(InstallDir(sys), "quillora-agent.exe"); }
std::string DataRoot(platform::System& sys) {
  return platform::JoinPath(sys.Folder(platform::KnownFolder::kProgramData), "Quillora");
}
std::string DataDir(platform::System& sys) { return platform::JoinPath(DataRoot(sys), "data"); }
std::string LogDir(platform::System& sys) { return platform::JoinPath(DataRoot(sys), "logs"); }

bool IsInstalledExe(platform::System& sys, const std::string& path) {
  if (path.empty()) return false;
  // Both sides are normalized lexically, so "." and ".." segments and redundant separators do not
  // defeat the match; case is then ignored for ASCII letters only.
  auto clean = [](const std::string& p) { return PathText(FsPath(p).lexically_normal()); };
  return common::EqualFoldAscii(clean(path), clean(InstalledExe(sys)));
}

std::vector<std::string> EnvFiles(platform::System& sys) {
  std::vector<std::string> out;
  // When the program's own path is unknown, only the data-root file is listed, so the result has
  // one or two entries.
  if (auto self = sys.SelfPath()) out.push_back(platform::JoinPath(platform::DirName(*self), ".env"));
  out.push_back(platform::JoinPath(DataRoot(sys), ".env"));
  return out;
}

}  // namespace installer

namespace installer {

std::string JoinAll(std::string base, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) base = platform::JoinPath(base, p);
  return base;
}

std::string PublicDesktop(platform::System& sys) {
  return platform::JoinPath(sys.Folder(platform::KnownFolder::kPublic), "Desktop");
}

std::string CommonStartMenu(platform::System& sys) {
  return JoinAll(sys.Folder(platform::KnownFolder::kProgramData),
                 {"Microsoft", "Windows", "Start Menu", "Programs", "Quillora Totem"});
}

std::vector<std::string> UserProfiles(platform::System& sys) {
  std::vector<std::string> out;
  auto users = platform::JoinPath(sys.Folder(platform::KnownFolder::kSystemDrive), "Users");
  std::error_code ec;
  // The error_code overload makes a missing or unreadable Users folder return an empty list
  // instead of throwing.
  std::filesystem::directory_iterator it(FsPath(users), ec);
  if (ec) return out;
  for (const auto& e : it) {
    // An entry whose type cannot be read sets ec and returns false, so it is skipped like a plain
    // file.
    if (!e.is_directory(ec)) continue;
    auto name = common::AsciiLower(PathText(e.path().filename()));
    // The name was lowercased first, so "Public" or "All Users" are dropped as well.
    if (name == "public" || name == "default" || name == "default user" || name == "all users") continue;
    out.push_back(PathText(e.path()));
  }
  // Sorting gives callers the same order whatever order the folder listing returns.
  std::sort(out.begin(), out.end());
  return out;
}

std::string KioskBrowserRel() { return JoinAll("", {"AppData", "Local", "Quillora", "kiosk-browser"}); }
std::string LegacyInstallRel() { return JoinAll("", {"AppData", "Local", "Programs", "QuilloraTotem"}); }
std::string LegacyInstallDir(const std::string& profile) { return platform::JoinPath(profile, LegacyInstallRel()); }

std::string UserStartMenuRel() {
  return JoinAll("", {"AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Quillora Totem"});
}
std::string UserStartMenu(const std::string& profile) { return platform::JoinPath(profile, UserStartMenuRel()); }

std::string InstalledDBPath(platform::System& sys) { return platform::JoinPath(DataDir(sys), "quillora_agent.db"); }

}  // namespace installer
