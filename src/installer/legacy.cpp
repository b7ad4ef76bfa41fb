#include "installer/legacy.h"

#include <filesystem>

#include "installer/entries.h"
#include "installer/legacy_store.h"
#include "installer/paths.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/remove_within.h"

namespace installer {
namespace fs = std::filesystem;

common::Result<bool> MigrateLegacyData(const std::string& source, const std::string& target) {
  std::error_code ec;
  const std::string oldDb = platform::JoinPath(source, "quillora_agent.db"), newDb = platform::JoinPath(target, "quillora_agent.db");
  if (!fs::exists(fs::symlink_status(FsPath(oldDb), ec))) return false;
  if (fs::exists(fs::symlink_status(FsPath(newDb), ec))) return false;
  fs::create_directories(FsPath(target), ec);
  if (ec) return common::Fail(common::SystemError(ec));
  platform::OpenFolderToReaders(target);
  if (auto st = CarryLegacyStore(oldDb, newDb); !st) return common::Fail(st.error());
  return true;
}

bool CleanupLegacy(platform::System& sys, const SaySink& say) {
  bool migrated = false;
  for (const auto& profile : UserProfiles(sys)) {
    auto legacy = LegacyInstallDir(profile);
    std::error_code ec;
    if (fs::exists(FsPath(legacy), ec)) {
      bool keep = false;
      if (!migrated) {
        auto m = MigrateLegacyData(platform::JoinPath(legacy, "data"), DataDir(sys));
        if (!m) {
          // Its data may be the only copy of the pairing and of check-ins not yet sent: it stays.
          keep = true;
          say("Não foi possível aproveitar os dados da versão anterior: " + m.error().Text() +
              ". O pareamento não foi levado para esta instalação; a versão anterior foi mantida em " + legacy);
        } else if (*m) {
          migrated = true;
          say("O pareamento do totem foi mantido (não precisa parear de novo).");
        }
      }
      if (!keep) {
        if (auto rm = platform::RemoveWithin(profile, LegacyInstallRel()); !rm) {
          say("Não foi possível apagar a versão anterior em " + legacy + ": " + rm.error().Text());
        } else {
          say("Versão anterior removida de " + legacy);
        }
      }
    }
    RemoveFromProfile(profile, true);
  }
  RemoveShortcuts(PublicDesktop(sys));
  (void)platform::RemoveAllChecked(CommonStartMenu(sys));
  return migrated;
}

}  // namespace installer
