#include "installer/paths.h"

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
  auto clean = [](const std::string& p) { return std::filesystem::path(p).lexically_normal().string(); };
  return common::EqualFoldAscii(clean(path), clean(InstalledExe(sys)));
}

std::vector<std::string> EnvFiles(platform::System& sys) {
  std::vector<std::string> out;
  if (auto self = sys.SelfPath()) out.push_back(platform::JoinPath(platform::DirName(*self), ".env"));
  out.push_back(platform::JoinPath(DataRoot(sys), ".env"));
  return out;
}

}  // namespace installer
