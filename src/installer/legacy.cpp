#include "installer/legacy.h"

#include <filesystem>

#include <sqlite3.h>

#include "installer/entries.h"
#include "installer/paths.h"
#include "common/text.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/remove_within.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLegacyDataFiles[] = {"quillora_agent.db", "quillora_agent.db-wal", "quillora_agent.db-shm",
                                            "agent_key.txt"};

// Copies one file whole (owner only); a file missing from `from` is no error, one that cannot be
// read is.
common::Status CopyWhole(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::exists(FsPath(from), ec)) return {};
  std::string bytes;
  if (platform::ReadWholeFile(from, bytes)) return common::Failf("não foi possível ler {}", from);
  if (auto written = platform::WritePrivateFile(to, bytes)) return common::Fail(common::SystemError(written));
  return {};
}

// The copied database opens, passes its integrity check and reads its pairing back.
common::Status CheckCopy(const std::string& db) {
  sqlite3* h = nullptr;
  struct Close {
    sqlite3*& h;
    ~Close() { sqlite3_close(h); }
  } close{h};
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return common::Failf("banco copiado inacessível: {}", h ? sqlite3_errmsg(h) : "sem memória");
  }
  auto one = [&](const char* sql, std::string* out) -> common::Status {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if ((rc == SQLITE_ROW || rc == SQLITE_DONE) && out != nullptr && rc == SQLITE_ROW && sqlite3_column_text(st, 0)) {
      *out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return common::Failf("banco copiado inacessível: {}", sqlite3_errmsg(h));
    return {};
  };
  std::string verdict;
  if (auto st = one("PRAGMA integrity_check", &verdict); !st) return st;
  if (verdict != "ok") return common::Failf("banco copiado danificado: {}", verdict);
  return one("SELECT value FROM agent_config WHERE key = 'token'", nullptr);
}

}  // namespace

common::Result<bool> MigrateLegacyData(const std::string& source, const std::string& target) {
  std::error_code ec;
  if (!fs::exists(FsPath(platform::JoinPath(source, "quillora_agent.db")), ec)) return false;
  if (fs::exists(FsPath(platform::JoinPath(target, "quillora_agent.db")), ec)) return false;
  fs::create_directories(FsPath(target), ec);
  if (ec) return common::Fail(common::SystemError(ec));
  platform::OpenFolderToReaders(target);
  // Whole or not at all: a half copy would hide the pairing from the next install.
  auto undo = [&] {
    for (auto name : kLegacyDataFiles) fs::remove(FsPath(platform::JoinPath(target, name)), ec);
  };
  for (auto name : kLegacyDataFiles) {
    if (auto st = CopyWhole(platform::JoinPath(source, name), platform::JoinPath(target, name)); !st) {
      undo();
      return common::Fail(st.error());
    }
  }
  if (auto st = CheckCopy(platform::JoinPath(target, "quillora_agent.db")); !st) {
    undo();
    return common::Fail(st.error());
  }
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
