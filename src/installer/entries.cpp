/*
 * Writes and removes what an install leaves in the Windows registry and in folders: the uninstall
 * entry and the kiosk screen's start value under the machine hive, and Internet-shortcut files.
 * CleanRunKeys sweeps the start values of the current user, the machine and every user hive under
 * the users root. Removals inside a user profile pass paths relative to that profile to
 * platform::RemoveWithin. Only SetTotemAutostart and TotemAutostartSet report an outcome; the
 * other functions discard each error.
 */
#include "installer/entries.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/text.h"
#include "installer/paths.h"
#include "platform/file_ops.h"
#include "platform/registry.h"
#include "platform/remove_within.h"
#include "platform/win_code.h"

namespace installer {

using platform::Hive;

void WriteUninstallEntry(platform::System& sys, const std::string& version) {
  // When the key cannot be created, no value is written. After that, each value's result is
  // discarded on its own, so one failed write does not stop the ones after it.
  if (!platform::RegCreateKey(Hive::kLocalMachine, kUninstallKey)) return;
  auto exe = InstalledExe(sys);
  auto text = [](const char* name, const std::string& v) {
    (void)platform::RegSetString(Hive::kLocalMachine, kUninstallKey, name, v);
  };
  text("DisplayName", "Quillora Totem");
  text("DisplayVersion", version);
  text("Publisher", "Marovellian");
  text("InstallLocation", InstallDir(sys));
  text("DisplayIcon", exe);
  // The program path is quoted so that a space in the install folder keeps it as one argument
  // before "-uninstall".
  text("UninstallString", "\"" + exe + "\" -uninstall");
  text("URLInfoAbout", "https://quillora.invalid");
  (void)platform::RegSetNumber(Hive::kLocalMachine, kUninstallKey, "NoModify", 1);
  (void)platform::RegSetNumber(Hive::kLocalMachine, kUninstallKey, "NoRepair", 1);
}

void DeleteUninstallEntry() { (void)platform::RegDeleteTree(Hive::kLocalMachine, kUninstallKey); }

void CleanRunKeys() {
  auto clean = [](Hive h, const std::string& key) {
    // Both value names are deleted, the older one and the kiosk screen's. A value that is missing
    // only gives a discarded error.
    for (auto v : {"QuilloraTotem", kTotemUIValue}) (void)platform::RegDeleteValue(h, key, v);
  };
  clean(Hive::kCurrentUser, kRunKey);
  clean(Hive::kLocalMachine, kRunKey);
  // When the users hive cannot be listed, only the current user and the machine are cleaned.
  if (auto users = platform::RegSubKeys(Hive::kUsers, "")) {
    for (const auto& sid : *users) {
      // The "_Classes" keys that sit beside each user's key are skipped, so only the plain user
      // keys get a Run path.
      if (common::EndsWith(sid, "_Classes")) continue;
      clean(Hive::kUsers, sid + "\\" + kRunKey);
    }
  }
}

common::Status SetTotemAutostart(bool on) {
  // The Run key is created first, for both on and off; if that fails, its error is returned.
  if (auto st = platform::RegCreateKey(Hive::kLocalMachine, kRunKey); !st) return st;
  if (on) return platform::RegSetString(Hive::kLocalMachine, kRunKey, kTotemUIValue, kTotemUICommand);
  auto st = platform::RegDeleteValue(Hive::kLocalMachine, kRunKey, kTotemUIValue);
  // A value that is already missing counts as success, so turning autostart off twice is not an
  // error. Any other delete error is passed on.
  if (!st && platform::CodeOf(st.error()) == platform::kErrFileNotFound) return {};
  return st;
}

// Any existing value counts; its content is not compared with kTotemUICommand.
bool TotemAutostartSet() { return platform::RegGetValue(Hive::kLocalMachine, kRunKey, kTotemUIValue).has_value(); }

void CreateShortcut(const std::string& program, const std::string& shortcutPath) {
  std::error_code ec;
  auto dir = FsPath(shortcutPath).parent_path();
  // Folder-creation errors land in `ec` and are ignored. The write below then fails without a
  // report.
  std::filesystem::create_directories(dir, ec);
  platform::OpenFolderToReaders(PathText(dir));
  std::ofstream out(FsPath(shortcutPath), std::ios::binary | std::ios::trunc);
  // INI-style shortcut with CRLF line ends; its icon is taken from `program`.
  out << "[InternetShortcut]\r\nURL=http://127.0.0.1:8080\r\nIconFile=" << program << "\r\nIconIndex=0\r\n";
  out.close();
  // Every user of the machine reads it.
  std::filesystem::permissions(FsPath(shortcutPath), std::filesystem::perms(0644), ec);
}

void RemoveShortcuts(const std::string& folder) {
  std::error_code ec;
  for (auto ext : {".lnk", ".url"}) {
    // The shared `ec` swallows each error, so a missing .lnk does not stop the .url removal.
    std::filesystem::remove(FsPath(platform::JoinPath(folder, std::string(kShortcutName) + ext)), ec);
  }
}

void RemoveFromProfile(const std::string& profile, bool oneDriveToo) {
  std::vector<std::string> desktops = {"Desktop"};
  // The second desktop is a path relative to the profile, the same as the first.
  if (oneDriveToo) desktops.push_back(JoinAll("", {"OneDrive", "Desktop"}));
  for (const auto& desktop : desktops) {
    for (auto ext : {".lnk", ".url"}) {
      (void)platform::RemoveWithin(profile, platform::JoinPath(desktop, std::string(kShortcutName) + ext));
    }
  }
  (void)platform::RemoveWithin(profile, UserStartMenuRel());
}

void RemoveKioskBrowserProfile(const std::string& profile) { (void)platform::RemoveWithin(profile, KioskBrowserRel()); }

}  // namespace installer
