/*
 * Finds each user profile's older install, carries one older store into the data folder, and
 * removes the installs whose data would not be lost. CleanupLegacy drives the work. FindOlder
 * lists the installs with stores first and the most recently used first. MigrateLegacyData is
 * tried on each store in turn until one carries. Every later install with a store is kept where it
 * is and reported. After that loop, and whatever was carried, profile leftovers, the public
 * desktop's shortcuts and the common start menu folder are removed.
 */
#include "installer/legacy.h"

#include <algorithm>
#include <filesystem>

#include "installer/entries.h"
#include "installer/legacy_use.h"
#include "installer/paths.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/remove_within.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreName = "quillora_agent.db";

// symlink_status does not follow a link, so a link in the store's place counts as present; an
// error gives an unknown status, which counts as absent.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(FsPath(path), ec));
}

// One profile's older install.
struct Older {
  std::string profile;
  std::string dir;    // the install's folder
  bool store = false;  // its data folder holds a store
  common::Time lastUse{};
};

// The profiles' older installs, those with a store first, the one last used first; equals keep the
// profiles' order. Their use is read only when there is a choice to make.
std::vector<Older> FindOlder(platform::System& sys, bool choosing) {
  std::vector<Older> found;
  for (const auto& profile : UserProfiles(sys)) {
    auto dir = LegacyInstallDir(profile);
    std::error_code ec;
    if (!fs::exists(FsPath(dir), ec)) continue;
    found.push_back({profile, dir, Exists(JoinAll(dir, {"data", kStoreName}))});
  }
  const auto stores = std::count_if(found.begin(), found.end(), [](const Older& o) { return o.store; });
  // Last use is read only when the data folder has no store and two or more candidates have one;
  // otherwise every lastUse stays at its default and the stable sort keeps the profiles' order.
  if (choosing && stores > 1) {
    const auto now = common::Now();
    for (auto& o : found) {
      if (o.store) o.lastUse = LegacyLastUse(JoinAll(o.dir, {"data", kStoreName}), DataRoot(sys), now);
    }
  }
  // Example: A (no store), B (store, used 2h ago) and C (store, used 1h ago) sort as C, B, A.
  std::stable_sort(found.begin(), found.end(), [](const Older& a, const Older& b) {
    if (a.store != b.store) return a.store;
    return a.lastUse > b.lastUse;
  });
  return found;
}

std::string HeldJobsLine(int64_t held) {
  return "Impressões da versão anterior que ficaram na fila sem imprimir (pediam uma impressora própria ou não eram "
         "crachás): " + std::to_string(held) + ". Estão marcadas como falha: confira a impressora e mande imprimir de novo, "
         "se ainda for preciso.";
}

}  // namespace

common::Result<LegacyCarry> MigrateLegacyData(const std::string& source, const std::string& target) {
  std::error_code ec;
  const std::string oldDb = platform::JoinPath(source, kStoreName), newDb = platform::JoinPath(target, kStoreName);
  // A missing old store or an existing new one is no error: carried stays false and nothing is
  // touched.
  if (!Exists(oldDb) || Exists(newDb)) return LegacyCarry{};
  fs::create_directories(FsPath(target), ec);
  if (ec) return common::Fail(common::SystemError(ec));
  platform::OpenFolderToReaders(target);
  return CarryLegacyStore(oldDb, newDb);
}

bool CleanupLegacy(platform::System& sys, const SaySink& say, const SaySink& notice) {
  const auto tell = [&](const std::string& line) {
    say(line);
    if (notice) notice(line);
  };
  const std::string target = DataDir(sys);
  const bool hadStore = Exists(platform::JoinPath(target, kStoreName));
  bool migrated = false;
  std::string carriedFrom;
  // The data folder already holding a store means no choice is made, so FindOlder skips reading
  // last use.
  for (const auto& o : FindOlder(sys, !hadStore)) {
    // Its store may be the only copy of check-ins not yet sent: it goes only once its rows are in
    // the new store.
    bool keep = false;
    // Once one store has carried, or the data folder already had one, every further install with a
    // store is kept so its rows are not lost.
    if (o.store && (migrated || hadStore)) {
      keep = true;
      tell("A versão anterior em " + o.dir + " foi mantida onde está, com os seus dados: " +
          (migrated ? "os dados trazidos foram os de " + carriedFrom + ", usada mais recentemente."
                    : "este computador já tinha os dados do totem, que não foram substituídos."));
    } else if (o.store) {
      auto m = MigrateLegacyData(platform::JoinPath(o.dir, "data"), target);
      // When a carry fails or brings nothing, `migrated` stays false, so the next install with a
      // store is tried in turn.
      if (!m || !m->carried) {
        keep = true;
        tell("Não foi possível aproveitar os dados da versão anterior: " +
            (m ? std::string("a pasta de dados já tinha um banco") : m.error().Text()) +
            ". O pareamento não foi levado para esta instalação; a versão anterior foi mantida em " + o.dir);
      } else {
        migrated = true;
        carriedFrom = o.dir;
        say("O pareamento do totem foi mantido (não precisa parear de novo).");
        if (m->heldJobs > 0) tell(HeldJobsLine(m->heldJobs));
      }
    }
    // Only installs without a store and the one whose store was carried reach removal.
    if (keep) continue;
    if (auto rm = platform::RemoveWithin(o.profile, LegacyInstallRel()); !rm) {
      say("Não foi possível apagar a versão anterior em " + o.dir + ": " + rm.error().Text());
    } else {
      say("Versão anterior removida de " + o.dir);
    }
  }
  for (const auto& profile : UserProfiles(sys)) RemoveFromProfile(profile, true);
  RemoveShortcuts(PublicDesktop(sys));
  (void)platform::RemoveAllChecked(CommonStartMenu(sys));
  return migrated;
}

}  // namespace installer
