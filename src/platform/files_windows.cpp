#include <windows.h>

#include <filesystem>
#include <iterator>

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"

namespace platform {
namespace fs = std::filesystem;

common::Status RemoveAllChecked(const std::string& dir) {
  // Windows itself refuses to delete a running program (sharing violation, code 32); what was
  // removed before that stays removed, as with Explorer.
  std::error_code ec;
  fs::remove_all(fs::path(Widen(dir)), ec);
  if (ec) return common::Fail(CodeError(ec.value(), "não foi possível remover " + dir + ": " + ec.message()));
  return {};
}

common::Status DeleteAtReboot(const std::string& path) {
  // Needs administrator rights: the list lives in the registry's session manager key.
  if (!MoveFileExW(Widen(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
    return common::Fail(CodeError(static_cast<int>(GetLastError()), "não foi possível marcar " + path +
                                                                         " para remoção na reinicialização"));
  return {};
}

// Windows carries the marks out itself at the next start.
void ApplyRebootDeletes() {}

common::Status ProtectAdminOnly(const std::string&) {
  return common::Fail(CodeError(kErrAccessDenied, "proteção de pasta para administradores ainda não disponível no Windows"));
}

std::string_view ExecutableMagic() { return "MZ"; }

common::Result<std::string> MakePrivateFolder(const std::string& parent, std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // A taken name is drawn again; a hundred in a row means something else is wrong.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!SecureRandom(random, sizeof random)) return common::Fail("não foi possível sortear o nome da pasta");
    std::string name(prefix);
    for (unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
    std::string path = JoinPath(parent, name);
    if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return path;
    DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS) {
      return common::Fail(CodeError(static_cast<int>(e), "não foi possível criar a pasta " + path));
    }
  }
  return common::Fail(CodeError(ERROR_ALREADY_EXISTS, "não foi possível criar uma pasta nova em " + parent));
}

std::string TempFolder() {
  wchar_t buf[MAX_PATH + 2] = {};
  DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buf)), buf);
  if (n == 0 || n >= std::size(buf)) return ".";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return Narrow(dir);
}

std::string FileURL(const std::string& path) {
  std::string out = "file:///";
  for (char c : path) out.push_back(c == '\\' ? '/' : c);
  return out;
}

}  // namespace platform
