#include <windows.h>

#include <filesystem>

#include "platform/files.h"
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

}  // namespace platform
