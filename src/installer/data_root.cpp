#include "installer/data_root.h"

#include <ctime>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "installer/paths.h"
#include "platform/admin_folder.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

// Rounds of looking at the root: another install, or the user who made it, may change it between
// the look and what follows (made meanwhile, moved away meanwhile).
constexpr int kRounds = 5;

// Beside `root`, named by the local date and time (and the round, after the first).
std::string AsideName(const std::string& root, int round) {
  const auto t = platform::ToLocalTime(std::time(nullptr)).tm;
  std::string name = fmt::format("{}.posta-de-lado-{:04}{:02}{:02}-{:02}{:02}{:02}", root, t.tm_year + 1900, t.tm_mon + 1,
                                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  if (round > 0) name += fmt::format("-{}", round + 1);
  return name;
}

// Where the install keeps the identity of the root it made, out of reach of programs without the
// administrators' rights.
constexpr const char* kMadeRootKey = "SOFTWARE\\Marovellian\\Quillora Totem";
constexpr const char* kMadeRootValue = "DataRoot";

// Remembers that the folder now at `root` is the one this install made.
void RememberMade(const std::string& root) {
  const std::string id = platform::FolderIdentity(root);
  if (id.empty() || !platform::RegCreateKey(platform::Hive::kLocalMachine, kMadeRootKey)) return;
  (void)platform::RegSetString(platform::Hive::kLocalMachine, kMadeRootKey, kMadeRootValue, id);
}

// Whether the folder at `root` is the very one an install made. Where the disk keeps no owners
// (under wine every file reads back as the running user's), this is what tells the install's own
// root from one that somebody else made first.
bool MadeByAnInstall(const std::string& root) {
  auto made = platform::RegGetValue(platform::Hive::kLocalMachine, kMadeRootKey, kMadeRootValue);
  if (!made || made->isNumber || made->text.empty()) return false;
  return platform::FolderIdentity(root) == made->text;
}

}  // namespace

common::Result<std::string> PrepareDataRoot(const std::string& root) {
  std::error_code ec;
  fs::create_directories(FsPath(platform::DirName(root)), ec);
  std::string said;
  common::Error last("a pasta mudou a cada tentativa");
  for (int round = 0; round < kRounds; ++round) {
    auto owner = platform::OwnerOfFolder(root);
    if (owner == platform::FolderOwner::kOther && MadeByAnInstall(root)) owner = platform::FolderOwner::kAdmins;
    switch (owner) {
      case platform::FolderOwner::kNone: {
        auto made = platform::MakeAdminOnlyFolder(root);
        if (!made) return common::Fail(common::Error::Wrap(made.error(), "não foi possível criar a pasta de dados " + root));
        if (*made) {
          RememberMade(root);
          return said;
        }
        break;  // made by someone else meanwhile: looked at again
      }
      case platform::FolderOwner::kAdmins:
        // Closed again, and emptied of what leads elsewhere; the data step protects it once more
        // and says so when that fails.
        (void)platform::ProtectAdminOnly(root);
        return said;
      case platform::FolderOwner::kOther: {
        // Never read: whatever it holds (a .env, links) was put there by someone else.
        const std::string aside = AsideName(root, round);
        if (auto moved = platform::RenameNoReplace(root, aside)) {
          last = common::SystemError(moved);
          break;
        }
        said = "A pasta " + root + " não era do sistema nem dos administradores: foi posta de lado, sem ser lida, como " +
               aside + ", e uma nova foi criada.";
        break;
      }
    }
  }
  return common::Fail(common::Error::Wrap(last, "não foi possível preparar a pasta de dados " + root));
}

common::Status InstallLock::Take(const std::string& dataRoot, std::chrono::milliseconds limit) {
  auto ec = lock_.Lock(platform::JoinPath(dataRoot, "install.lock"), limit);
  if (ec == std::errc::timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999)).count();
    return common::Failf(
        "outra instalação ou desinstalação do Quillora Totem está em andamento neste computador há mais de {} s; espere "
        "ela terminar e tente de novo",
        seconds);
  }
  return {};
}

common::Status RemoveDataRoot(const std::string& root, InstallLock& lock) {
  std::vector<std::string> inside;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(FsPath(root), ec)) {
    if (e.path().filename() != "install.lock") inside.push_back(PathText(e.path()));
  }
  common::Status first;
  for (const auto& path : inside) {
    if (auto st = platform::RemoveAllChecked(path); !st && first) first = st;
  }
  lock.Release();
  if (auto st = platform::RemoveAllChecked(root); !st && first) first = st;
  (void)platform::RegDeleteValue(platform::Hive::kLocalMachine, kMadeRootKey, kMadeRootValue);
  return first;
}

}  // namespace installer
