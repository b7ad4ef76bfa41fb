// The signed-in user's session on Windows: the console session's user token (WTSQueryUserToken,
// which only the system account may call), that user's environment block, and the interactive
// desktop "winsta0\default" for the new process.

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <algorithm>
#include <memory>

#include "platform/cmdline.h"
#include "platform/user_session.h"
#include "platform/wide_windows.h"
#include "platform/win_error_windows.h"
#include "platform/win_handle_windows.h"

namespace platform {
namespace {

struct BlockFree {
  void operator()(void* b) const { DestroyEnvironmentBlock(b); }
};

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool NameBefore(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_LESS_THAN;
}

// The user's block with `env` set on top, kept in the order by name that a block must have (the
// drive entries, "=C:", stay first).
std::wstring WithVariables(const wchar_t* block, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::wstring> entries;
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
  auto nameOf = [](const std::wstring& e) { return e.substr(0, e.find(L'=', 1)); };
  for (const auto& [k, v] : env) {
    const std::wstring key = Widen(k);
    std::erase_if(entries, [&](const std::wstring& e) { return SameName(nameOf(e), key); });
    auto at = std::find_if(entries.begin(), entries.end(),
                           [&](const std::wstring& e) { return !e.starts_with(L"=") && NameBefore(key, nameOf(e)); });
    entries.insert(at, key + L"=" + Widen(v));
  }
  std::wstring out;
  for (const auto& e : entries) out.append(e.c_str(), e.size() + 1);  // each with its own end
  return out + L'\0';                                                  // and the block's
}

}  // namespace

bool OnUserDesktop() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  wchar_t name[64] = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(station, UOI_NAME, name, sizeof name - sizeof(wchar_t), &needed)) return false;
  return SameName(name, L"WinSta0");
}

common::Result<int> StartInUserSession(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& env) {
  const DWORD session = WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFF) return common::Fail(ApiError(ERROR_NO_TOKEN, "ninguém está conectado à tela do computador"));
  HANDLE token = nullptr;
  if (!WTSQueryUserToken(session, &token)) return common::Fail(LastApiError("não foi possível agir pelo usuário conectado"));
  OwnedHandle user(token);
  void* block = nullptr;
  if (!CreateEnvironmentBlock(&block, token, FALSE)) {
    return common::Fail(LastApiError("não foi possível ler o ambiente do usuário conectado"));
  }
  std::unique_ptr<void, BlockFree> userBlock(block);
  std::wstring environment = WithVariables(static_cast<const wchar_t*>(block), env);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line = Widen(JoinWindowsCommandLine(argv));
  std::wstring desktop = L"winsta0\\default";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.lpDesktop = desktop.data();
  PROCESS_INFORMATION pi{};
  // No console window: the program shows only the windows it opens itself.
  if (!CreateProcessAsUserW(token, Widen(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, environment.data(),
                            nullptr, &si, &pi)) {
    return common::Fail(LastApiError("não foi possível iniciar " + program + " na sessão do usuário"));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(pi.dwProcessId);
}

}  // namespace platform
