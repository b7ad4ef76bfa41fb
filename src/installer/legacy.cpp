#include "installer/legacy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "installer/entries.h"
#include "installer/paths.h"
#include "platform/files.h"

namespace installer {
namespace fs = std::filesystem;

common::Result<bool> MigrateLegacyData(const std::string& source, const std::string& target) {
  std::error_code ec;
  if (!fs::exists(platform::JoinPath(source, "quillora_agent.db"), ec)) return false;
  if (fs::exists(platform::JoinPath(target, "quillora_agent.db"), ec)) return false;
  fs::create_directories(target, ec);
  if (ec) return common::Fail(common::ErrnoError(ec.value()));
  ::chmod(target.c_str(), 0755);
  for (auto name : {"quillora_agent.db", "quillora_agent.db-wal", "quillora_agent.db-shm", "agent_key.txt"}) {
    std::ifstream in(platform::JoinPath(source, name), std::ios::binary);
    if (!in) continue;
    std::stringstream data;
    data << in.rdbuf();
    if (in.bad()) continue;
    auto dst = platform::JoinPath(target, name);
    int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return common::Fail(common::ErrnoError(errno));
    std::string bytes = data.str();
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::fchmod(fd, 0600);
    if (::close(fd) != 0 || !ok) return common::Fail(common::ErrnoError(errno ? errno : EIO));
  }
  return true;
}

bool CleanupLegacy(platform::System& sys, const SaySink& say) {
  bool migrated = false;
  for (const auto& profile : UserProfiles(sys)) {
    auto legacy = LegacyInstallDir(profile);
    std::error_code ec;
    if (fs::exists(legacy, ec)) {
      if (!migrated) {
        auto m = MigrateLegacyData(platform::JoinPath(legacy, "data"), DataDir(sys));
        if (!m) {
          say("Não foi possível aproveitar os dados da versão anterior: " + m.error().Text());
        } else if (*m) {
          migrated = true;
          say("O pareamento do totem foi mantido (não precisa parear de novo).");
        }
      }
      if (auto rm = platform::RemoveAllChecked(legacy); !rm) {
        say("Não foi possível apagar a versão anterior em " + legacy + ": " + rm.error().Text());
      } else {
        say("Versão anterior removida de " + legacy);
      }
    }
    RemoveShortcuts(platform::JoinPath(profile, "Desktop"));
    RemoveShortcuts(JoinAll(profile, {"OneDrive", "Desktop"}));
    fs::remove_all(UserStartMenu(profile), ec);
  }
  RemoveShortcuts(PublicDesktop(sys));
  std::error_code ec;
  fs::remove_all(CommonStartMenu(sys), ec);
  return migrated;
}

}  // namespace installer
